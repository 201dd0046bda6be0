// The frame handler and the capture pump against a recording fake writer.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "capture/encoder_state.h"
#include "capture/frame_queue.h"
#include "capture/pump.h"
#include "capture/session.h"

using namespace kv;
using namespace kv::capture;

namespace {

struct Call {
    char kind;  // 'v' image, 'r' repeat, 'a' audio
    std::int64_t ts;
    std::size_t count = 0;
    PixelRect src{}, dst{};
    std::int16_t first = 0;
};

class FakeEncoder : public FrameEncoder {
public:
    std::vector<Call>* calls;
    bool fail_images = false;
    std::function<void()> before_image;  // a busy encoder: runs before each picture
    explicit FakeEncoder(std::vector<Call>* c) : calls(c) {}
    std::uint32_t width() const override { return 1920; }
    std::uint32_t height() const override { return 1080; }
    Outcome encode_image(const BgraImage&, PixelRect src, PixelRect dst, std::int64_t ts) override
    {
        if (before_image)
            before_image();
        if (fail_images)
            return fail("convert frame: device lost (0x887A0005)");
        calls->push_back({'v', ts, 0, src, dst});
        return ok();
    }
    Outcome encode_last(std::int64_t ts) override
    {
        calls->push_back({'r', ts});
        return ok();
    }
    bool has_audio() const override { return true; }
    Outcome encode_audio(const std::int16_t* s, std::size_t count, std::int64_t ts) override
    {
        calls->push_back({'a', ts, count, {}, {}, count ? s[0] : std::int16_t(0)});
        return ok();
    }
    Outcome finish() override { return ok(); }
};

struct Fixture {
    std::vector<Call> calls;
    EncoderState st;
    FakeEncoder* enc;
    Clocks clocks;
    std::int64_t now = 5'000'000'000;
    Fixture()
    {
        auto e = std::make_unique<FakeEncoder>(&calls);
        enc = e.get();
        st.writer = std::move(e);
        st.frame_duration = 166'666;
        st.min_frame_gap = 146'666;
        st.audio_rate = 48000;
        clocks.mono_100ns = [this] { return now; };
        clocks.unix_ms = [] { return 1'700'000'000'000.0; };
    }
    static CapturedFrame make(std::int64_t time, std::uint32_t w = 1000, std::uint32_t h = 500)
    {
        static std::uint8_t pixel[4];
        return CapturedFrame{BgraImage{pixel, 4000, w, h}, w, h, time, nullptr};
    }
    void frame(std::int64_t time, std::uint32_t w = 1000, std::uint32_t h = 500)
    {
        process_frame(st, make(time, w, h), clocks);
    }
};

}  // namespace

TEST(ProcessFrame, FirstFrameSetsOriginAndWallClockBeforeTheLag)
{
    Fixture fx;
    fx.now = 5'000'250'000;  // handled 25 ms after its capture
    fx.frame(5'000'000'000);
    ASSERT_TRUE(fx.st.origin);
    EXPECT_EQ(*fx.st.origin, 5'000'000'000);
    EXPECT_DOUBLE_EQ(fx.st.first_frame_unix_ms, 1'700'000'000'000.0 - 25.0);
    EXPECT_EQ(instant_to_100ns(*fx.st.first_frame_instant), 5'000'000'000);
    ASSERT_EQ(fx.calls.size(), 1u);
    EXPECT_EQ(fx.calls[0].ts, 0);
    EXPECT_EQ(fx.calls[0].dst, (PixelRect{0, 60, 1920, 1020}));
}

TEST(ProcessFrame, GapCropAndFinishedState)
{
    Fixture fx;
    fx.frame(1'000'000);
    fx.frame(1'000'000 + 83'333);   // too soon at 60 fps
    fx.frame(1'000'000 + 150'000);  // 15 ms later: kept
    ASSERT_EQ(fx.calls.size(), 2u);
    EXPECT_EQ(fx.calls[1].ts, 150'000);

    fx.st.crop = PixelRect{900, 400, 1200, 700};
    fx.frame(1'000'000 + 400'000);
    EXPECT_EQ(fx.calls.back().src, (PixelRect{900, 400, 1000, 500}));
    fx.st.crop = PixelRect{999, 0, 1200, 700};  // narrower than 2 pixels: nothing, no error
    fx.frame(1'000'000 + 600'000);
    EXPECT_EQ(fx.calls.size(), 3u);
    EXPECT_FALSE(fx.st.sticky_error);

    fx.st.writer.reset();  // the stop took the writer
    fx.frame(1'000'000 + 800'000);
    EXPECT_EQ(fx.calls.size(), 3u);
}

TEST(ProcessFrame, FailureBecomesStickyAndLaterFramesAreIgnored)
{
    Fixture fx;
    fx.frame(1'000'000);
    fx.enc->fail_images = true;
    testing::internal::CaptureStderr();
    fx.frame(1'200'000);
    fx.enc->fail_images = false;
    fx.frame(1'400'000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[capture] convert frame: device lost (0x887A0005)\n");
    ASSERT_TRUE(fx.st.sticky_error);
    EXPECT_EQ(fx.calls.size(), 1u);
    // The pump may still repeat the last good frame.
    pump_repeat(fx.st, 1'000'000 + 6'000'000);
    EXPECT_EQ(fx.calls.back().kind, 'r');
}

TEST(WriteAudioAt, FillsGapsTrimsOverlapsAndDropsOldPackets)
{
    Fixture fx;
    std::vector<std::int16_t> pcm(2 * 480, 7);
    write_audio_at(fx.st, 48000, pcm.data(), pcm.size(), 10'000);  // 10,000 frames of gap first
    ASSERT_EQ(fx.calls.size(), 4u);  // 4800 + 4800 + 400 silence, then the packet
    EXPECT_EQ(fx.calls[0].count, 2u * 4800);
    EXPECT_EQ(fx.calls[1].ts, 1'000'000);
    EXPECT_EQ(fx.calls[2].count, 2u * 400);
    EXPECT_EQ(fx.calls[3].ts, 10'000 * 10'000'000LL / 48000);
    EXPECT_EQ(fx.calls[3].first, 7);
    EXPECT_EQ(fx.st.audio_position, 10'480);

    write_audio_at(fx.st, 48000, pcm.data(), pcm.size(), 10'400);  // overlaps by 80 frames
    EXPECT_EQ(fx.calls.back().count, 2u * 400);
    EXPECT_EQ(fx.st.audio_position, 10'880);

    std::size_t n = fx.calls.size();
    write_audio_at(fx.st, 48000, pcm.data(), pcm.size(), 100);  // wholly before the end
    EXPECT_EQ(fx.calls.size(), n);
    EXPECT_EQ(fx.st.audio_position, 10'880);
}

TEST(Pump, AudioFollowsCaptureTimesAndPadsBehindThePresent)
{
    Fixture fx;
    std::vector<PcmPacket> early{{std::vector<std::int16_t>(96, 1), 1'000}};
    pump_audio(fx.st, early, 2'000'000, false);  // no origin yet: dropped
    EXPECT_TRUE(fx.calls.empty());

    fx.st.origin = 10'000'000;
    std::vector<PcmPacket> packets{{std::vector<std::int16_t>(960, 3), 10'000'000 + 5'000'000}};
    pump_audio(fx.st, packets, 10'000'000 + 10'000'000, false);
    // Silence up to 0.5 s, the packet (480 frames), then padding up to 0.8 s.
    EXPECT_EQ(fx.st.audio_position, 48000 * 8 / 10);
    bool saw_packet = false;
    for (const auto& c : fx.calls)
        if (c.first == 3) {
            saw_packet = true;
            EXPECT_EQ(c.ts, 5'000'000);
        }
    EXPECT_TRUE(saw_packet);
    for (const auto& c : fx.calls)
        EXPECT_LE(c.count, 2u * 4800);

    pump_audio(fx.st, {}, 10'000'000 + 12'000'000, true);  // the stop: up to the present
    EXPECT_EQ(fx.st.audio_position, 48000 * 12 / 10);
}

TEST(Pump, RepeatsTheLastFrameEveryHalfSecond)
{
    Fixture fx;
    fx.st.origin = 0;
    pump_repeat(fx.st, 9'000'000);  // nothing written yet: nothing to repeat
    EXPECT_TRUE(fx.calls.empty());
    fx.st.has_last_frame = true;
    fx.st.last_frame_time = 1'000'000;
    pump_repeat(fx.st, 6'000'000);  // exactly 0.5 s: not yet
    EXPECT_TRUE(fx.calls.empty());
    pump_repeat(fx.st, 6'000'001);
    ASSERT_EQ(fx.calls.size(), 1u);
    EXPECT_EQ(fx.calls[0].kind, 'r');
    EXPECT_EQ(fx.st.last_frame_time, 6'000'001);
    pump_repeat(fx.st, 9'000'000);
    EXPECT_EQ(fx.calls.size(), 1u);
    pump_repeat(fx.st, 11'000'002);
    EXPECT_EQ(fx.calls.size(), 2u);
}

TEST(Stop, NothingCapturedAfterTheStopIsWritten)
{
    Fixture fx;
    fx.st.origin = 10'000'000;
    fx.frame(10'000'000);
    fx.st.stop_time = 10'000'000 + 1'000'000;  // stopped 100 ms in
    fx.frame(10'000'000 + 1'000'000);          // grabbed at the stop: kept
    fx.frame(10'000'000 + 1'200'000);          // after it: dropped
    pump_repeat(fx.st, 10'000'000 + 9'000'000);  // the pump's last passes repeat nothing either
    std::size_t video = 0;
    for (const auto& c : fx.calls) {
        EXPECT_LE(c.ts, 1'000'000);
        video += c.kind == 'v';
    }
    EXPECT_EQ(video, 2u);

    // Audio: a packet across the stop is cut at it, a later one is dropped,
    // and the last padding ends at the stop, not at the present.
    fx.calls.clear();
    std::vector<PcmPacket> packets{{std::vector<std::int16_t>(2 * 960, 5), 10'000'000 + 900'000},
                                   {std::vector<std::int16_t>(2 * 480, 6), 10'000'000 + 1'100'000}};
    pump_audio(fx.st, packets, 10'000'000 + 3'000'000, true);
    EXPECT_EQ(fx.st.audio_position, 4800);  // 100 ms at 48 kHz
    for (const auto& c : fx.calls)
        EXPECT_NE(c.first, 6);
}

TEST(Pump, NoRepeatWhileANewerFrameWaitsForTheEncoder)
{
    Fixture fx;
    fx.st.origin = 0;
    fx.st.has_last_frame = true;
    fx.st.last_frame_time = 1'000'000;
    pump_repeat(fx.st, 9'000'000, 8'900'000);  // grabbed, not yet encoded
    EXPECT_TRUE(fx.calls.empty());
    pump_repeat(fx.st, 9'000'000, 1'000'000);  // only the frame already written waits
    EXPECT_EQ(fx.calls.size(), 1u);
}

TEST(FrameQueue, ShortQueueCountsWhatCannotBeKept)
{
    FrameQueue q(2);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto with_hold = [&](std::int64_t t) {
        CapturedFrame f = Fixture::make(t);
        f.hold = held;
        return f;
    };
    EXPECT_TRUE(q.push(with_hold(1)));
    EXPECT_TRUE(q.push(with_hold(2)));
    EXPECT_FALSE(q.has_room());
    EXPECT_FALSE(q.push(with_hold(3)));  // full: not kept, and its buffer is free again
    q.count_missed(2);
    EXPECT_EQ(q.not_kept(), 3u);
    EXPECT_EQ(q.newest_pending(), 2);

    auto first = q.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->time, 1);
    first.reset();
    q.done();
    EXPECT_EQ(q.newest_pending(), 2);  // the second still waits
    q.close();
    EXPECT_FALSE(q.push(with_hold(4)));
    EXPECT_EQ(q.not_kept(), 4u);
    auto second = q.pop();  // closed, but what was queued is still handed out
    ASSERT_TRUE(second);
    EXPECT_EQ(second->time, 2);
    second.reset();
    q.done();
    EXPECT_FALSE(q.pop());
    EXPECT_FALSE(q.newest_pending());
    held.reset();
    EXPECT_TRUE(watch.expired()) << "every frame gave its buffer back";
}

TEST(FrameQueue, EncoderThreadWritesEveryQueuedFrameThenEnds)
{
    Fixture fx;
    FrameQueue q(8);
    std::thread encoder([&] { run_frame_encoder(fx.st, q, fx.clocks); });
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(q.push(Fixture::make(1'000'000 + i * 200'000)));
    q.close();
    encoder.join();
    ASSERT_EQ(fx.calls.size(), 5u);
    EXPECT_EQ(fx.calls.back().ts, 800'000);
    EXPECT_FALSE(q.newest_pending());
}

TEST(Stop, FinishWritesWhatWasGrabbedBeforeTheStopAndReportsTheLosses)
{
    std::vector<Call> calls;
    capture::ActiveRecording rec;
    rec.encoder = std::make_shared<EncoderState>();
    auto fake = std::make_unique<FakeEncoder>(&calls);
    // The encoder is still busy with the first frame when the stop comes.
    fake->before_image = [st = rec.encoder.get()] {
        while (st->stop_time.load() == kNoStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rec.encoder->writer = std::move(fake);
    rec.encoder->frame_duration = 333'333;
    rec.encoder->min_frame_gap = 313'333;
    rec.frames = std::make_shared<FrameQueue>(8);
    const std::int64_t t0 = mono_now_100ns();
    // Grabbed before the stop and still waiting for the encoder, then one
    // grabbed after it.
    for (std::int64_t t : {t0, t0 + 400'000, t0 + 800'000, t0 + 1'600'000})
        ASSERT_TRUE(rec.frames->push(Fixture::make(t)));
    rec.frames->count_missed(3);
    rec.encode = std::thread([st = rec.encoder, q = rec.frames] { run_frame_encoder(*st, *q); });

    testing::internal::CaptureStderr();
    auto done = capture::finish_capture(rec, t0 + 1'000'000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[capture] 3 frames could not be kept\n");
    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.final_time, 1'000'000);
    EXPECT_EQ(done.frames_not_kept, 3u);
    // The three frames before the stop, then the last one again at the stop.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].kind, 'v');
    EXPECT_EQ(calls[2].ts, 800'000);
    EXPECT_EQ(calls[3].kind, 'r');
    EXPECT_EQ(calls[3].ts, 1'000'000);
}
