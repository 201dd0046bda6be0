#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fs/project_dir.h"
#include "levelmic/level_mic.h"
#include "media/audio_decode.h"
#include "media_fixtures.h"

namespace kv::levelmic {
namespace {

namespace stdfs = std::filesystem;


std::uint32_t u32_at(const std::string& b, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + i]);
    return v;
}
std::int16_t i16_at(const std::string& b, std::size_t off) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(b[off]) |
                                     (static_cast<unsigned char>(b[off + 1]) << 8));
}

TEST(LevelMic, SamplesAboveTheKneeAreSoftened) {
    const std::pair<float, int> cases[] = {
        {0.0f, 0},      {0.5f, 16383},  {0.8f, 26213},   {1.0f, 31204},  {1.5f, 32755},
        {3.0f, 32767},  {100.0f, 32767}, {-1.0f, -31204}, {-50.0f, -32767}, {NAN, 0},
    };
    for (auto [x, want] : cases) EXPECT_EQ(level_sample(x, 1.0f), want) << x;
    EXPECT_EQ(level_sample(0.1f, 10.0f), level_sample(1.0f, 1.0f));
}

TEST(LevelMic, WindowsAreFiftyMilliseconds) {
    EXPECT_EQ(window_length(48000), 2400u);
    EXPECT_EQ(window_length(44100), 2205u);
    EXPECT_EQ(window_length(22050), 1102u);
    EXPECT_EQ(window_length(16000), 800u);
    EXPECT_EQ(window_length(10), 1u);
}

// Ten windows at 16 kHz: eight quiet ones, two at the level `loud` (RMS).
std::vector<float> windows(float quiet, float loud, float spike) {
    std::vector<float> x;
    for (int w = 0; w < 10; ++w)
        for (int i = 0; i < 800; ++i) {
            const float a = w >= 8 ? loud : quiet;
            x.push_back(i % 2 ? a : -a);
        }
    x[5] = spike;
    return x;
}

TEST(LevelMic, GainFollowsTheLoudestFifth) {
    // Loudest fifth at 0.01 RMS, peak 0.05: min(18, 10) = 10.
    EXPECT_NEAR(level_gain(windows(0.001f, 0.01f, 0.05f), 16000), 10.0f, 1e-3);
    // The peak limits: loudest fifth 0.001 would allow 100, the peak 0.1 allows 9.
    EXPECT_NEAR(level_gain(windows(0.0005f, 0.001f, 0.1f), 16000), 9.0f, 1e-4);
    // Never above 60, never below 1.
    EXPECT_EQ(level_gain(windows(0.0001f, 0.0002f, 0.0003f), 16000), 60.0f);
    EXPECT_EQ(level_gain(windows(0.5f, 0.9f, 1.0f), 16000), 1.0f);
    // Silence and tracks shorter than a window keep gain 1.
    EXPECT_EQ(level_gain(std::vector<float>(16000, 0.000001f), 16000), 1.0f);
    EXPECT_EQ(level_gain(std::vector<float>(799, 0.001f), 16000), 1.0f);
    // The samples after the last whole window are not measured.
    auto x = windows(0.001f, 0.01f, 0.05f);
    const float g = level_gain(x, 16000);
    x.insert(x.end(), 799, 0.9f);
    EXPECT_EQ(level_gain(x, 16000), g);
    // A NaN sample changes neither the peak nor the order of the levels.
    x[20] = NAN;
    EXPECT_TRUE(std::isfinite(level_gain(x, 16000)));
}

TEST(LevelMic, WavLayoutByteForByte) {
    const std::vector<float> x = {0.0f, 0.8f, -1.0f};
    auto wav = level_wav(x, 44100);  // too short to measure: gain 1
    ASSERT_TRUE(wav.ok());
    std::string want = "RIFF";
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) want.push_back(char(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { want.push_back(char(v)); want.push_back(char(v >> 8)); };
    u32(12 + 36);
    want += "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(44100), u32(176400), u16(4), u16(16);
    want += "data";
    u32(12);
    for (std::int16_t v : {std::int16_t(0), std::int16_t(26213), std::int16_t(-31204)}) u16(v), u16(v);
    EXPECT_EQ(*wav, want);
}

TEST(LevelMic, LevelsAFileOnceAndReusesIt) {
    const std::string dir = test::temp_folder("Level.kestrelvane");
    stdfs::copy_file(test::media_fixture("tone.wav"), dir + "/mic.wav");
    auto r = level_mic_track(dir, "mic.wav");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "mic-leveled-v2.wav");
    const std::string out = dir + "/mic-leveled-v2.wav";
    const std::string bytes = test::read_bytes(out);
    ASSERT_EQ(bytes.size(), 44u + 44100 * 4);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    auto src = media::decode_audio(dir + "/mic.wav");
    // Peak 0.25 and RMS 0.18: gain 1, so the samples come out as they went in.
    for (std::size_t i : {0u, 17u, 1000u, 44099u}) {
        EXPECT_EQ(i16_at(bytes, 44 + i * 4), std::int16_t(src->samples[i] * 32767.0f)) << i;
        EXPECT_EQ(i16_at(bytes, 44 + i * 4 + 2), i16_at(bytes, 44 + i * 4));
    }

    // Unchanged source: nothing is written again.
    struct stat before, after;
    ::stat(out.c_str(), &before);
    ASSERT_TRUE(level_mic_track(dir, "mic.wav").ok());
    ::stat(out.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A newer source makes a new copy.
    struct utimbuf later = {before.st_mtime + 10, before.st_mtime + 10};
    ::utime((dir + "/mic.wav").c_str(), &later);
    ASSERT_TRUE(level_mic_track(dir, "mic.wav").ok());
    ::stat(out.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(test::read_bytes(out), bytes);

    int files = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2);  // no temporary file left
}

TEST(LevelMic, RecorderFormatsAndFailures) {
    const std::string dir = test::temp_folder("Formats.kestrelvane");
    stdfs::copy_file(test::media_fixture("speech.webm"), dir + "/mic.webm");
    auto r = level_mic_track(dir, "mic.webm");
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string bytes = test::read_bytes(dir + "/mic-leveled-v2.wav");
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    EXPECT_EQ(u32_at(bytes, 40) + 44, bytes.size());

    EXPECT_EQ(level_mic_track(dir, "missing.webm").error(), "No such file or directory (os error 2)");
    // A folder of its own: next to a levelled copy written in the same clock tick,
    // the file would count as levelled already.
    const std::string silent_dir = test::temp_folder("Silent.kestrelvane");
    stdfs::copy_file(test::media_fixture("frames.mp4"), silent_dir + "/silent.mp4");
    EXPECT_EQ(level_mic_track(silent_dir, "silent.mp4").error(), "no audio track");
    EXPECT_EQ(level_mic_track(dir + "/nope", "mic.webm").error(), "No such file or directory (os error 2)");
}

TEST(LevelMic, FollowsTheFolderWhenItIsRenamed) {
    const std::string base = test::temp_folder("Rename");
    const std::string old_dir = base + "/Old.kestrelvane", new_dir = base + "/New.kestrelvane";
    stdfs::create_directories(old_dir);
    stdfs::copy_file(test::media_fixture("tone.wav"), old_dir + "/mic.wav");
    auto d = fs::ProjectDir::open(old_dir);
    ASSERT_TRUE(d.ok());
    stdfs::rename(old_dir, new_dir);
    ASSERT_TRUE(level_mic_track(*d, "mic.wav").ok());
    EXPECT_TRUE(stdfs::exists(new_dir + "/mic-leveled-v2.wav"));
}

TEST(LevelMic, ConcurrentRunsLeaveACompleteFile) {
    const std::string dir = test::temp_folder("Race.kestrelvane");
    stdfs::copy_file(test::media_fixture("speech.m4a"), dir + "/mic.m4a");
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) runs.emplace_back([&] { (void)level_mic_track(dir, "mic.m4a"); });
    for (auto& t : runs) t.join();
    const std::string bytes = test::read_bytes(dir + "/mic-leveled-v2.wav");
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(u32_at(bytes, 40) + 44, bytes.size());
}

}  // namespace
}  // namespace kv::levelmic
