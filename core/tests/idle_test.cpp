#include "pace/idle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pace/speech_mask.h"
#include "track_fixtures.h"

namespace kv {
namespace {

using pace::IdleStretch;
using project::InputLog;
using testing::click;
using testing::key;

std::vector<IdleStretch> idle(const InputLog& log, double d, const pace::SpeechMask* mask = nullptr,
                              double min_idle = 500)
{
    auto r = pace::find_idle_stretches(log, d, mask, min_idle);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<IdleStretch>{};
}

TEST(Idle, ClicksAndKeysMarkBinsAroundThem)
{
    // A click at 1000 marks bins 6 to 14 (600 to 1500 ms).
    InputLog log;
    log.clicks = {click(1000, false)};  // a release counts like a press
    EXPECT_EQ(idle(log, 5000), (std::vector<IdleStretch>{{1750, 4750}}));
    // Bins 0 to 5 before the click are too short with their pads; a minimum
    // below 500 acts as 500, a longer one drops the rest as well.
    EXPECT_EQ(idle(log, 5000, nullptr, 400), (std::vector<IdleStretch>{{1750, 4750}}));
    EXPECT_EQ(idle(log, 5000, nullptr, 3001), (std::vector<IdleStretch>{}));

    log.clicks.clear();
    log.keys = {key(3000, "0", 0, "", false)};
    EXPECT_EQ(idle(log, 6000), (std::vector<IdleStretch>{{250, 2350}, {3750, 5750}}));
}

TEST(Idle, EndOfRecordingAndEmptyLogs)
{
    // An empty log: the whole recording less the pads.
    EXPECT_EQ(idle(InputLog{}, 10000), (std::vector<IdleStretch>{{250, 9750}}));
    // At the end the stretch ends at the duration less the pad.
    EXPECT_EQ(idle(InputLog{}, 1050), (std::vector<IdleStretch>{{250, 800}}));
    EXPECT_EQ(idle(InputLog{}, 999), (std::vector<IdleStretch>{}));
    EXPECT_EQ(idle(InputLog{}, 0), (std::vector<IdleStretch>{}));
    EXPECT_EQ(idle(InputLog{}, -5), (std::vector<IdleStretch>{}));
}

TEST(Idle, FastMovesMarkBinsAroundTheLaterMove)
{
    InputLog log;
    log.moves = {{2000, 0, 0}, {2100, 6, 0}};  // speed exactly 6: nothing
    EXPECT_EQ(idle(log, 5000), (std::vector<IdleStretch>{{250, 4750}}));
    log.moves = {{2000, 0, 0}, {2100, 7, 0}};  // bins 19 to 23
    EXPECT_EQ(idle(log, 5000), (std::vector<IdleStretch>{{250, 1650}, {2650, 4750}}));
    log.moves = {{2000, 0, 0}, {2000, 0.07, 0}};  // same time: dt of 1 ms
    EXPECT_EQ(idle(log, 5000), (std::vector<IdleStretch>{{250, 1550}, {2550, 4750}}));
}

TEST(Idle, SpeechBinsAreActive)
{
    pace::SpeechMask mask(100, 0);
    for (int i = 20; i < 25; ++i)
        mask[i] = 1;
    EXPECT_EQ(idle(InputLog{}, 5000, &mask), (std::vector<IdleStretch>{{250, 1750}, {2750, 4750}}));
    // A mask longer than the recording is cut.
    mask.assign(1000, 1);
    EXPECT_EQ(idle(InputLog{}, 5000, &mask), (std::vector<IdleStretch>{}));
}

TEST(Idle, HugeDurationsAndTimesAreRefusedOrCut)
{
    EXPECT_FALSE(pace::find_idle_stretches(InputLog{}, 1e15, nullptr, 500).ok());
    InputLog log;
    log.clicks = {click(-1e300, true), click(1e300, true)};
    log.moves = {{1e308, 0, 0}, {-1e308, 1e308, 1e308}};
    EXPECT_EQ(idle(log, 3000), (std::vector<IdleStretch>{{250, 2750}}));
    EXPECT_EQ(pace::write_idle_stretches({{250, 2750}, {3000.5, 9000}}), "[[250.0,2750.0],[3000.5,9000.0]]");
    EXPECT_EQ(pace::write_idle_stretches({}), "[]");
}

TEST(Speech, ThresholdAndBridging)
{
    EXPECT_EQ(pace::keep_positive_levels({0, 0.5, 0, 0.1}), (std::vector<double>{0.5, 0.1}));
    EXPECT_EQ(pace::mark_levels_above({0.1, 0.2, 0.3}, 0.2), (pace::SpeechMask{0, 0, 1}));
    EXPECT_EQ(pace::speech_threshold({0, 0, 0}), 0.03);
    // Ten positive levels: index 2 of the sorted list (0.02) × 3.
    EXPECT_DOUBLE_EQ(pace::speech_threshold({0.5, 0.01, 0.02, 0.9, 0.4, 0.3, 0.2, 0.03, 0.6, 0.7, 0}), 0.09);
    EXPECT_EQ(pace::speech_threshold({0.001, 0.002}), 0.03);

    pace::SpeechMask m(20, 0);
    m[10] = m[14] = 1;
    pace::bridge_speech(m);
    for (int i = 10; i <= 14; ++i)
        EXPECT_EQ(m[i], 1) << i;
    pace::SpeechMask n(20, 0);
    n[10] = n[15] = 1;
    pace::bridge_speech(n);
    EXPECT_EQ(std::count(n.begin(), n.end(), 1), 2);
}

// A WAV file of 16-bit samples; `extra` chunks go before "fmt ".
struct Wav {
    std::uint32_t rate = 1000;
    std::uint16_t channels = 2;
    std::vector<std::int16_t> samples;  // interleaved
    std::vector<std::pair<std::string, std::string>> extra;
    bool fmt = true;
    std::int64_t data_size = -1;  // -1: the real size

    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> b;
        auto put = [&b](const void* p, std::size_t n) {
            auto c = static_cast<const std::uint8_t*>(p);
            b.insert(b.end(), c, c + n);
        };
        auto u32 = [&](std::uint32_t v) { put(&v, 4); };
        auto u16 = [&](std::uint16_t v) { put(&v, 2); };
        put("RIFF", 4);
        u32(0);
        put("WAVE", 4);
        for (auto& [id, body] : extra) {
            put(id.data(), 4);
            u32(static_cast<std::uint32_t>(body.size()));
            put(body.data(), body.size());
            if (body.size() & 1)
                b.push_back(0);
        }
        if (fmt) {
            put("fmt ", 4);
            u32(16);
            u16(1);
            u16(channels);
            u32(rate);
            u32(rate * channels * 2);
            u16(static_cast<std::uint16_t>(channels * 2));
            u16(16);
        }
        put("data", 4);
        u32(data_size < 0 ? static_cast<std::uint32_t>(samples.size() * 2) : static_cast<std::uint32_t>(data_size));
        put(samples.data(), samples.size() * 2);
        while (b.size() < 48)
            b.push_back(0);
        return b;
    }
};

// `seconds` of stereo at 1000 Hz: loud (first channel) in the bins listed,
// quiet elsewhere; the second channel is always loud and never read.
Wav speech_wav(int bins, std::vector<int> loud)
{
    Wav w;
    for (int b = 0; b < bins; ++b) {
        bool on = std::find(loud.begin(), loud.end(), b) != loud.end();
        for (int i = 0; i < 100; ++i) {
            w.samples.push_back(static_cast<std::int16_t>(on ? (i & 1 ? 16384 : -16384) : (i & 1 ? 328 : -328)));
            w.samples.push_back(30000);
        }
    }
    return w;
}

std::optional<pace::SpeechMask> mask_of(const Wav& w, double offset, double duration)
{
    auto bytes = w.bytes();
    return pace::speech_mask_from_wav(pace::MemoryByteSource(bytes), offset, duration);
}

TEST(Speech, LevelsAreTheRmsOfTheFirstChannelPerBin)
{
    Wav w = speech_wav(10, {3});
    auto bytes = w.bytes();
    auto levels = pace::wav_bin_levels(pace::MemoryByteSource(bytes), 0, 1000);
    ASSERT_TRUE(levels);
    ASSERT_EQ(levels->size(), 10u);
    EXPECT_DOUBLE_EQ((*levels)[3], 0.5);
    EXPECT_NEAR((*levels)[0], 328 / 32768.0, 1e-12);
    // An offset of 150 ms: bin 0 reads frames 150..249, half loud.
    levels = pace::wav_bin_levels(pace::MemoryByteSource(bytes), 150, 1000);
    EXPECT_NEAR((*levels)[1], std::sqrt((0.25 + std::pow(328 / 32768.0, 2)) / 2), 1e-12);
    // Bins past the end of the data, or before its start, are 0.
    EXPECT_EQ((*levels)[9], 0.0);
    levels = pace::wav_bin_levels(pace::MemoryByteSource(bytes), -250, 1000);
    EXPECT_EQ((*levels)[0], 0.0);
    EXPECT_EQ((*levels)[2], 0.0);  // frame -50
    EXPECT_GT((*levels)[3], 0.0);
}

TEST(Speech, MaskFromLoudBins)
{
    auto m = mask_of(speech_wav(30, {10, 14, 20}), 0, 3000);
    ASSERT_TRUE(m);
    pace::SpeechMask want(30, 0);
    for (int i : {10, 11, 12, 13, 14, 20})
        want[i] = 1;
    EXPECT_EQ(*m, want);

    // Silence: no positive levels, threshold 0.03, no speech.
    Wav quiet;
    quiet.samples.assign(2000, 0);
    m = mask_of(quiet, 0, 1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::count(m->begin(), m->end(), 1), 0);
}

TEST(Speech, ChunkWalk)
{
    Wav w = speech_wav(10, {5});
    // A chunk with an odd size and its pad byte before "fmt ".
    w.extra = {{"LIST", "abc"}, {"junk", "12345678"}};
    auto m = mask_of(w, 0, 1000);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[5], 1);

    // No "fmt ": 48 kHz stereo is assumed; the window is then 4800 frames.
    Wav nofmt = speech_wav(10, {});
    nofmt.fmt = false;
    auto bytes = nofmt.bytes();
    auto levels = pace::wav_bin_levels(pace::MemoryByteSource(bytes), 0, 1000);
    ASSERT_TRUE(levels);
    EXPECT_GT((*levels)[0], 0.0);
    EXPECT_EQ((*levels)[1], 0.0);  // frame 4800 lies past the data

    // A data size beyond the file: the bytes that are there.
    Wav longer = speech_wav(10, {9});
    longer.data_size = 1 << 30;
    m = mask_of(longer, 0, 1000);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[9], 1);

    // No mask: not RIFF, too short, no data chunk, a walk off the end, rate 0.
    auto bad = w.bytes();
    bad[0] = 'X';
    EXPECT_FALSE(pace::speech_mask_from_wav(pace::MemoryByteSource(bad), 0, 1000));
    std::vector<std::uint8_t> tiny = w.bytes();
    tiny.resize(40);
    EXPECT_FALSE(pace::speech_mask_from_wav(pace::MemoryByteSource(tiny), 0, 1000));
    auto nodata = w.bytes();
    std::memcpy(nodata.data() + nodata.size() - w.samples.size() * 2 - 8, "dat_", 4);
    EXPECT_FALSE(pace::speech_mask_from_wav(pace::MemoryByteSource(nodata), 0, 1000));
    Wav zero = w;
    zero.rate = 5;  // 0.1 × 5 frames: a window of 0
    EXPECT_FALSE(mask_of(zero, 0, 1000));
}

TEST(Speech, ReadsAFile)
{
    auto path = std::filesystem::temp_directory_path() / "kv-speech-test.wav";
    auto bytes = speech_wav(20, {7}).bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto m = pace::speech_mask_from_file(path, 0, 2000);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[7], 1);
    std::filesystem::remove(path);
    EXPECT_FALSE(pace::speech_mask_from_file(path, 0, 2000));
}

}  // namespace
}  // namespace kv
