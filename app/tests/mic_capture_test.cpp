// The microphone of a take: the source it is taken from, the shaping of its
// sound, the file it is written to (whole at the stop, in fragments when the
// program dies) and its placement between the first frame and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/mic_sound.h"
#include "audio/pulse_loopback.h"
#include "capture/mic_capture.h"
#include "common/clock.h"
#include "media/audio_decode.h"
#include "media/mic_writer.h"
#include "media/mp4_fragments.h"
#include "media_fixtures.h"
#include "take_fixture.h"

using namespace kv;

namespace {

constexpr std::uint32_t kRate = 48000;

std::vector<float> tone(std::size_t n, std::size_t from, float amplitude)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * 440 * double(from + i) / kRate));
    return out;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

// The longest run of samples under 1/1000 in [from, to): a sine at these
// levels never stays that low for more than a sample or two.
std::size_t longest_hush(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    std::size_t best = 0, run = 0;
    for (std::size_t i = from; i < to; ++i) {
        run = std::fabs(s[i]) < 1e-3f ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

bool has_fragments(const std::string& path)
{
    return test::read_bytes(path).find("moof") != std::string::npos;
}

}  // namespace

TEST(MicSound, MeanOfTheChannelsFourTimesLouderUnderTheCeiling)
{
    struct Case {
        float left, right, want;
    };
    const Case quiet[] = {{0, 0, 0}, {0.1f, 0.1f, 0.4f}, {0.1f, 0, 0.2f}, {-0.05f, -0.1f, -0.3f}, {NAN, 0.1f, 0}};
    for (const Case& c : quiet) {
        audio::MicShaper shaper(kRate);
        float in[2] = {c.left, c.right};
        std::vector<float> out;
        shaper.process(in, 1, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0], c.want, 1e-6) << c.left << " " << c.right;
    }

    // A loud tone: every sample at or under −3 dBFS, the peaks close to it,
    // and a quiet passage after it comes back to ×4 within half a second.
    audio::MicShaper shaper(kRate);
    auto loud = tone(kRate, 0, 0.5f), soft = tone(kRate, kRate, 0.05f);
    std::vector<float> stereo;
    for (float v : loud)
        stereo.insert(stereo.end(), {v, v});
    for (float v : soft)
        stereo.insert(stereo.end(), {v, v});
    std::vector<float> out;
    shaper.process(stereo.data(), stereo.size() / 2, out);
    ASSERT_EQ(out.size(), 2u * kRate);
    float peak = 0;
    for (std::size_t i = 0; i < kRate; ++i) {
        ASSERT_LE(std::fabs(out[i]), audio::kMicCeiling + 1e-6f) << i;
        if (i > kRate / 2)
            peak = std::max(peak, std::fabs(out[i]));
    }
    EXPECT_GT(peak, 0.69f);
    EXPECT_NEAR(rms(out, kRate + kRate / 2, kRate / 2), 0.2 / std::sqrt(2.0), 0.01);
}

TEST(MicSource, ChosenByWhatThePageCallsIt)
{
    const std::vector<audio::InputSource> sources = {
        {"kvtest.monitor", "Monitor of Null Output"},
        {"alsa_input.usb", "USB Microphone"},
        {"sine", "Sine source at 440 Hz"},
        {"usb microphone", "Other"},
    };
    struct Case {
        const char* wanted;
        const char* default_source;
        const char* chosen;
    };
    const Case cases[] = {
        {"USB Microphone", "sine", "alsa_input.usb"},     // by description
        {"sine", "kvtest.monitor", "sine"},               // by name
        {"usb microphone", "sine", "usb microphone"},     // a name before a description in other case
        {"sine source AT 440 hz", "", "sine"},            // the description in other case
        {"Mock audio device 1", "sine", "sine"},          // no such source: the default one
        {"", "alsa_input.usb", "alsa_input.usb"},         // none chosen: the default one
        {"Mock audio device 1", "gone", "kvtest.monitor"} // no default either: the first
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::choose_input_source(sources, c.wanted, c.default_source), c.chosen) << c.wanted;
    EXPECT_EQ(audio::choose_input_source({}, "USB Microphone", "sine"), "");
}

TEST(MicWriter, FileDecodesToItsEndWithTheLengthWritten)
{
    const std::string path = test::temp_folder("mic-writer") + "/mic.m4a";
    auto w = media::MicWriter::open(path, kRate);
    ASSERT_TRUE(w.ok()) << w.error();
    // 1.3 s of tone in uneven blocks, 0.2 s of silence, 0.61 s of tone.
    std::size_t at = 0;
    for (std::size_t n : {480u, 1000u, 7u, 61913u}) {
        auto t = tone(n, at, 0.5f);
        ASSERT_TRUE((*w)->write(t.data(), n).ok());
        at += n;
    }
    ASSERT_TRUE((*w)->write_silence(9600).ok());
    at += 9600;
    auto t = tone(29280, at, 0.5f);
    ASSERT_TRUE((*w)->write(t.data(), t.size()).ok());
    at += t.size();
    EXPECT_EQ((*w)->written(), std::int64_t(at));
    ASSERT_TRUE((*w)->finish().ok());
    EXPECT_FALSE((*w)->finish().ok());

    EXPECT_FALSE(has_fragments(path));  // finished: the plain form
    auto d = media::decode_audio(path);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->rate, kRate);
    // What was written, and the encoder's padding (its last frame and the
    // look-ahead it flushes).
    EXPECT_GE(d->samples.size(), at);
    EXPECT_LT(d->samples.size(), at + 2048);
    // Mono on both channels: the decoded mean is the tone itself, to its last block.
    for (std::size_t from = 0; from + 4800 <= at; from += 4800) {
        double level = rms(d->samples, from, 4800);
        if (from >= 63400 && from + 4800 <= 73000)
            EXPECT_LT(level, 0.01) << from;
        else if (from + 4800 <= 63400 || from >= 73000)
            EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.02) << from;
    }
    EXPECT_NEAR(rms(d->samples, at - 960, 960), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(MicWriter, KilledWriterLeavesFragmentsThatDecode)
{
    const std::string dir = test::temp_folder("mic-killed");
    const std::string path = dir + "/mic.m4a", killed = dir + "/killed.m4a";
    auto w = media::MicWriter::open(path, kRate);
    ASSERT_TRUE(w.ok()) << w.error();
    // 3.5 s written in 10 ms blocks; the file as it stands on disk at 2.5 s is
    // what a kill leaves.
    for (std::size_t at = 0; at < 168000; at += 480) {
        auto t = tone(480, at, 0.5f);
        ASSERT_TRUE((*w)->write(t.data(), t.size()).ok());
        if (at + 480 == 120000)
            test::copy_file(path, killed);
    }
    w->reset();  // released without finishing: the last fragment is lost as well

    for (const std::string& f : {killed, path}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(has_fragments(f));
        // Whole fragments of about a second (read as fragments, the
        // encoder's priming is not taken off at the start).
        auto d = media::decode_audio(f);
        ASSERT_TRUE(d.ok()) << d.error();
        const std::size_t limit = f == killed ? 120000 : 168000;
        EXPECT_GE(d->samples.size(), limit - 2 * kRate);
        EXPECT_LE(d->samples.size(), limit + 1024);
        // Given the plain form later (as the recovery does), it is all tone
        // from its first sample.
        ASSERT_TRUE(media::make_plain_mp4(f).ok());
        EXPECT_FALSE(has_fragments(f));
        auto plain = media::decode_audio(f);
        ASSERT_TRUE(plain.ok()) << plain.error();
        EXPECT_LE(plain->samples.size(), d->samples.size());
        EXPECT_GE(plain->samples.size() + 2048, d->samples.size());
        for (std::size_t from = 0; from + 4800 <= plain->samples.size(); from += 4800)
            EXPECT_NEAR(rms(plain->samples, from, 4800), 0.5 / std::sqrt(2.0), 0.02) << from;
    }
}

namespace {

// A microphone in real time: a 440 Hz tone at 0.2 in 10 ms packets, whose
// stated capture times wobble by ±2 ms (±30 ms every fifth packet); it falls
// silent (delivers nothing) after `live_for` when given, and breaks off
// (the sound of that time never comes) from `break_from` for `break_for`
// (with `break_for` negative: its stated times jump that much instead).
class ToneSource : public audio::AudioSource {
public:
    explicit ToneSource(std::int64_t live_for = -1, std::int64_t break_from = -1, std::int64_t break_for = 0)
        : start_(mono_now_100ns()), live_for_(live_for), break_from_(break_from), break_for_(break_for)
    {
    }
    std::uint32_t sample_rate() const override { return kRate; }
    void drain(std::vector<audio::AudioPacket>& out) override
    {
        const std::int64_t now = mono_now_100ns();
        for (;;) {
            const std::int64_t t = start_ + std::int64_t(made_) * 10'000'000 / kRate;
            if (t + 100'000 + 50'000 > now || (live_for_ >= 0 && t - start_ > live_for_))
                return;
            if (break_from_ >= 0 && t - start_ >= break_from_ && t - start_ < break_from_ + break_for_) {
                made_ += 480;
                continue;
            }
            const std::int64_t jump = break_from_ >= 0 && break_for_ < 0 && t - start_ >= break_from_ ? -break_for_ : 0;
            auto mono = tone(480, made_, 0.2f);
            audio::AudioPacket p;
            for (float v : mono)
                p.stereo.insert(p.stereo.end(), {v, v});
            const std::size_t n = made_ / 480;
            p.time = t + jump + (n % 5 == 0 ? (n % 2 ? 300'000 : -300'000) : (n % 2 ? 20'000 : -20'000));
            out.push_back(std::move(p));
            made_ += 480;
        }
    }
    void stop() override {}
    std::int64_t started() const { return start_; }

private:
    std::int64_t start_;
    std::int64_t live_for_, break_from_, break_for_;
    std::size_t made_ = 0;
};

// The silence the first packet's stated time can put before the sound: its
// wobble (30 ms), and a millisecond for the encoder's edge and the rounding
// of the stated times to samples.
constexpr std::size_t kStartWobble = 1440 + 48;

struct Recorded {
    std::vector<float> samples;
    std::int64_t length = 0;  // stop − origin, in samples
    std::int64_t lead = 0;    // origin − the source's start, in samples
    std::int64_t finish = 0;  // how long the finish took after the stop, 100-ns units
};

// Records from `source` with the first frame 0.3 s after the source started
// and the stop `take_ms` after that; answers the decoded file.
Recorded record(std::unique_ptr<ToneSource> source, const std::string& name, int take_ms = 1200)
{
    const std::int64_t source_start = source->started();
    const std::string path = test::temp_folder("mic-capture") + "/" + name;
    auto mic = capture::MicCapture::start(std::move(source), path);
    EXPECT_TRUE(mic.ok()) << mic.error();
    if (!mic.ok())
        return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::int64_t origin = mono_now_100ns();
    (*mic)->set_origin(origin);
    std::this_thread::sleep_for(std::chrono::milliseconds(take_ms));
    const std::int64_t stop = mono_now_100ns();
    (*mic)->stop_at(stop);
    EXPECT_TRUE((*mic)->finish().ok());
    const std::int64_t finish = mono_now_100ns() - stop;
    auto d = media::decode_audio(path);
    EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
    if (!d.ok())
        return {};
    return {std::move(d->samples), (stop - origin) * kRate / 10'000'000, (origin - source_start) * kRate / 10'000'000,
            finish};
}

}  // namespace

TEST(MicCapture, FileRunsFromTheFirstFrameToTheStopWithoutGaps)
{
    Recorded r = record(std::make_unique<ToneSource>(), "steady.m4a");
    ASSERT_GE(r.samples.size(), std::size_t(r.length));
    // The encoder's padding: its last frame and the look-ahead it flushes.
    EXPECT_LT(r.samples.size(), std::size_t(r.length) + 2048);
    // The sound up to the stop came in time: no waiting out the grace.
    EXPECT_LT(r.finish, capture::kMicStopWait);
    // The tone, shaped, from the first sample to the stop: the wobble of the
    // stated times is not taken for gaps (the very start is placed by the
    // first packet's stated time, within its wobble: 30 ms, and up to a
    // millisecond more for the encoder's edge and the rounding of the times).
    EXPECT_LE(longest_hush(r.samples, 0, 1920), kStartWobble);
    EXPECT_LE(longest_hush(r.samples, 1920, std::size_t(r.length)), 4u);
    for (std::size_t from = 1920; from + 4800 <= std::size_t(r.length); from += 4800)
        EXPECT_NEAR(rms(r.samples, from, 4800), audio::kMicCeiling / std::sqrt(2.0), 0.05) << from;
}

TEST(MicCapture, SourceThatFallsSilentStillEndsAtTheStop)
{
    // Silent 0.8 s after it started, 0.5 s into the take.
    Recorded r = record(std::make_unique<ToneSource>(8'000'000), "silent.m4a");
    const std::size_t silent = std::size_t(38400 - r.lead);
    ASSERT_GT(silent, 9600u);
    ASSERT_GE(r.samples.size(), std::size_t(r.length));
    EXPECT_LT(r.samples.size(), std::size_t(r.length) + 2048);
    EXPECT_GE(r.finish, capture::kMicStopWait);  // waited for it, then no longer
    EXPECT_LT(r.finish, capture::kMicStopWait + 5'000'000);
    EXPECT_GT(rms(r.samples, 1920, silent - 4800 - 1920), 0.4);
    EXPECT_LT(rms(r.samples, silent + 4800, r.samples.size() - silent - 4800), 0.01);
}

TEST(MicCapture, BreakInTheSoundBecomesSilenceInItsPlace)
{
    // 0.6 s of sound missing from 0.8 s after the source started (about 0.5 s into the take).
    Recorded r = record(std::make_unique<ToneSource>(-1, 8'000'000, 6'000'000), "break.m4a", 2000);
    ASSERT_GE(r.samples.size(), std::size_t(r.length));
    EXPECT_LT(r.samples.size(), std::size_t(r.length) + 2048);
    const std::size_t from = std::size_t(38400 - r.lead), to = from + 28800;
    ASSERT_GT(from, 9600u);
    ASSERT_LT(to + 9600, std::size_t(r.length));
    const double shaped = audio::kMicCeiling / std::sqrt(2.0);
    EXPECT_NEAR(rms(r.samples, 1920, from - 4800 - 1920), shaped, 0.05);
    EXPECT_LT(rms(r.samples, from + 2400, to - from - 4800), 0.01);
    EXPECT_NEAR(rms(r.samples, to + 2400, r.length - to - 2400), shaped, 0.05);
}

TEST(MicCapture, SourceClockThatJumpsIsTakenBackWithoutAGap)
{
    // 0.5 s into the take the stated times jump 0.15 s ahead, the sound
    // itself runs on: small steps of silence, none of them a gap.
    Recorded r = record(std::make_unique<ToneSource>(-1, 8'000'000, -1'500'000), "jump.m4a");
    ASSERT_GE(r.samples.size(), std::size_t(r.length));
    EXPECT_LT(r.samples.size(), std::size_t(r.length) + 2048);
    // The very start is placed by the first packet's stated time, within its
    // wobble (which packet comes first depends on when the capture drains).
    EXPECT_LE(longest_hush(r.samples, 0, 1920), kStartWobble);
    EXPECT_LE(longest_hush(r.samples, 1920, std::size_t(r.length)), std::size_t(48000 / 100 + 4));
    for (std::size_t from = 1920; from + 4800 <= std::size_t(r.length); from += 4800)
        EXPECT_GT(rms(r.samples, from, 4800), 0.3) << from;
}
