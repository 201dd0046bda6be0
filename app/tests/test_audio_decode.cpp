#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/audio_decode.h"
#include "media_fixtures.h"

namespace kv::media {
namespace {

namespace stdfs = std::filesystem;
using test::media_fixture;

float peak(const std::vector<float>& s) {
    float p = 0;
    for (float v : s) p = std::max(p, std::fabs(v));
    return p;
}

TEST(AudioDecode, MixesChannelsDownToTheirMean) {
    auto mono = decode_audio(media_fixture("tone.wav"));
    ASSERT_TRUE(mono.ok()) << mono.error();
    EXPECT_EQ(mono->rate, 44100u);
    EXPECT_EQ(mono->samples.size(), 44100u);
    EXPECT_NEAR(mono->samples[100], 0.25f * std::sin(2 * M_PI * 440 * 100 / 44100.0), 1e-5);

    auto left = decode_audio(media_fixture("left.wav"));  // right channel silent
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left->rate, 48000u);
    EXPECT_NEAR(peak(left->samples), 0.25f, 1e-3);

    auto six = decode_audio(media_fixture("six.wav"));
    ASSERT_TRUE(six.ok());
    EXPECT_EQ(six->samples.size(), 24000u);
    EXPECT_NEAR(six->samples[1000], 0.35f, 1e-6);
}

TEST(AudioDecode, DecodesRecorderAndCommonCodecs) {
    auto reference = decode_audio(media_fixture("speech.wav"));
    ASSERT_TRUE(reference.ok());
    const double secs = double(reference->samples.size()) / reference->rate;
    for (const char* name : {"speech.webm", "speech.m4a", "speech.ogg"}) {
        auto t = decode_audio_track(media_fixture(name));
        ASSERT_TRUE(t.ok()) << name << ": " << t.error();
        EXPECT_NEAR(double(t->samples.size()) / t->rate, secs, 0.1) << name;
        EXPECT_GT(peak(t->samples), 0.1f) << name;
    }
    auto opus = decode_audio_track(media_fixture("speech.webm"));
    EXPECT_EQ(opus->rate, 48000u);
}

TEST(AudioDecode, FailureTexts) {
    EXPECT_EQ(decode_audio("/nonexistent/mic.webm").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(decode_audio(media_fixture("frames.mp4")).error(), "no audio track");
    EXPECT_EQ(decode_audio_track(media_fixture("frames.mp4")).error(), "no audio track");

    const std::string dir = test::temp_folder("Audio.kestrelvane");
    std::string noise;
    for (unsigned i = 0, v = 12345; i < 8192; ++i) noise.push_back(char((v = v * 1103515245 + 12345) >> 16));
    std::ofstream(dir + "/noise.dat", std::ios::binary) << noise;
    auto junk = decode_audio(dir + "/noise.dat");
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error(), "unsupported feature: core (probe): no suitable format reader found");

    auto labelled = decode_audio_file("/nonexistent/mic.webm");
    ASSERT_FALSE(labelled.ok());
    EXPECT_TRUE(labelled.error().starts_with("open audio: ")) << labelled.error();
}

TEST(AudioDecode, NamesWithoutExtensionAreProbedByContent) {
    const std::string dir = test::temp_folder("Names.kestrelvane");
    for (const char* name : {"mic", ".mic", "mic.mp3"}) {  // the last one lies about its format
        stdfs::copy_file(media_fixture("speech.ogg"), dir + "/" + name);
        auto t = decode_audio_track(dir + "/" + name);
        ASSERT_TRUE(t.ok()) << name << ": " << t.error();
        EXPECT_GT(t->samples.size(), 1000u) << name;
    }
}

TEST(AudioDecode, DamagedPacketsAreSkipped) {
    auto whole = decode_audio_track(media_fixture("speech.m4a"));
    ASSERT_TRUE(whole.ok());
    std::ifstream in(media_fixture("speech.m4a"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300; ++i) bytes[i] ^= 0x5a;
    const std::string dir = test::temp_folder("Damaged.kestrelvane");
    std::ofstream(dir + "/mic.m4a", std::ios::binary) << bytes;
    auto damaged = decode_audio_track(dir + "/mic.m4a");
    ASSERT_TRUE(damaged.ok()) << damaged.error();
    // Decoding went on past the damage: most of the track is there.
    EXPECT_GT(damaged->samples.size(), whole->samples.size() * 8 / 10);
}

}  // namespace
}  // namespace kv::media
