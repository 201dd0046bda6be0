// The sound of a file read in pieces, and the frame scheme's /pcm answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kvscheme/pcm_server.h"
#include "media/audio_decode.h"
#include "media_fixtures.h"

namespace kv::media {
namespace {

namespace stdfs = std::filesystem;
using test::media_fixture;

// Every channel of a file read in one go.
std::vector<std::vector<float>> read_all(const std::string& path) {
    auto s = AudioStream::open(path);
    EXPECT_TRUE(s.ok()) << s.error();
    std::vector<std::vector<float>> out;
    auto n = (*s)->read(0, 1u << 30, out);
    EXPECT_TRUE(n.ok());
    return out;
}

TEST(AudioStream, PiecesWithGapsMatchTheWholeTrackChannelByChannel) {
    for (const char* name : {"left.wav", "speech.m4a", "speech.webm", "six.wav"}) {
        const auto whole = read_all(media_fixture(name));
        ASSERT_FALSE(whole.empty()) << name;
        const std::size_t total = whole[0].size();
        auto s = AudioStream::open(media_fixture(name));
        ASSERT_TRUE(s.ok()) << name;
        // Odd piece sizes, some frames skipped, reading on past the end.
        std::uint64_t at = 0;
        for (std::size_t k = 0; at < total + 500; ++k) {
            const std::uint64_t from = at + (k % 3 == 2 ? 777 : 0);
            const std::size_t n = 1000 + 337 * (k % 5);
            std::vector<std::vector<float>> piece;
            auto got = (*s)->read(from, n, piece);
            ASSERT_TRUE(got.ok()) << name;
            const std::size_t expect = from >= total ? 0 : std::min<std::size_t>(n, total - from);
            ASSERT_EQ(*got, expect) << name << " at " << from;
            for (std::size_t c = 0; c < whole.size(); ++c)
                for (std::size_t i = 0; i < *got; ++i) ASSERT_EQ(piece[c][i], whole[c][from + i]) << name;
            at = from + n;
        }
        std::vector<std::vector<float>> again;
        EXPECT_FALSE((*s)->read(0, 10, again).ok()) << "reading back";
    }
}

TEST(AudioStream, KeepsChannelsWhereTheDecoderMixesDown) {
    const auto left = read_all(media_fixture("left.wav"));
    ASSERT_EQ(left.size(), 2u);
    auto mono = decode_audio(media_fixture("left.wav"));
    ASSERT_TRUE(mono.ok());
    ASSERT_EQ(left[0].size(), mono->samples.size());
    for (std::size_t i = 0; i < left[0].size(); i += 97) {
        EXPECT_EQ(left[1][i], 0.0f);
        EXPECT_FLOAT_EQ(left[0][i] / 2, mono->samples[i]);
    }
    const auto six = read_all(media_fixture("six.wav"));
    ASSERT_EQ(six.size(), 6u);
    for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(six[c][1000], (c + 1) / 10.0, 1e-4);
    auto tone = AudioStream::open(media_fixture("tone.wav"));
    ASSERT_TRUE(tone.ok());
    EXPECT_EQ((*tone)->rate(), 44100u);
    EXPECT_EQ((*tone)->channels(), 1u);
}

TEST(AudioStream, FailureTexts) {
    EXPECT_EQ(AudioStream::open("/nonexistent/mic.m4a").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(AudioStream::open(media_fixture("frames.mp4")).error(), "no audio track");
}

// The answer's head and samples: {rate, channels, frames, ended}, then channel by channel.
struct Pcm {
    std::uint32_t rate = 0, channels = 0, frames = 0, ended = 0, stated = 0;
    std::vector<std::vector<float>> samples;
};

Pcm parse(const std::string& body) {
    Pcm p;
    EXPECT_GE(body.size(), kvscheme::kPcmHead);
    std::uint32_t head[6];
    std::memcpy(head, body.data(), sizeof head);
    p.rate = head[0];
    p.channels = head[1];
    p.frames = head[2];
    p.ended = head[3];
    p.stated = head[4];
    EXPECT_EQ(body.size(), kvscheme::kPcmHead + std::size_t{p.channels} * p.frames * 4);
    for (std::uint32_t c = 0; c < p.channels; ++c) {
        p.samples.emplace_back(p.frames);
        std::memcpy(p.samples.back().data(), body.data() + kvscheme::kPcmHead + std::size_t{c} * p.frames * 4, p.frames * 4);
    }
    return p;
}

TEST(PcmAnswer, ServesPiecesOfAProjectFileAndRefusesOthers) {
    const std::string dir = test::temp_folder("Pcm.kestrelvane");
    stdfs::copy_file(media_fixture("left.wav"), dir + "/screen.wav");
    const auto whole = read_all(dir + "/screen.wav");

    kvscheme::close_pcm_streams();
    auto a = kvscheme::pcm_answer(dir, "screen.wav", 0, 1000);
    ASSERT_EQ(a.status, 200) << a.body;
    Pcm first = parse(a.body);
    EXPECT_EQ(first.rate, 48000u);
    EXPECT_EQ(first.channels, 2u);
    EXPECT_EQ(first.frames, 1000u);
    EXPECT_EQ(first.ended, 0u);
    EXPECT_EQ(first.stated, 48000u);
    EXPECT_EQ(first.samples[0][500], whole[0][500]);
    EXPECT_EQ(kvscheme::open_pcm_streams(), 1u);

    // Reading back starts over; reading past the end answers the rest and says so.
    Pcm back = parse(kvscheme::pcm_answer(dir, "screen.wav", 10, 20).body);
    EXPECT_EQ(back.samples[0][0], whole[0][10]);
    Pcm tail = parse(kvscheme::pcm_answer(dir, "screen.wav", 47000, 5000).body);
    EXPECT_EQ(tail.frames, 1000u);
    EXPECT_EQ(tail.ended, 1u);
    EXPECT_EQ(tail.samples[0][999], whole[0][47999]);
    EXPECT_EQ(kvscheme::open_pcm_streams(), 0u);  // a track read to its end is let go

    std::ofstream(dir + "/mic.m4a", std::ios::binary) << std::string(4096, 'x');
    auto damaged = kvscheme::pcm_answer(dir, "mic.m4a", 0, 1000);
    EXPECT_EQ(damaged.status, 422);
    EXPECT_EQ(damaged.body, "unsupported feature: core (probe): no suitable format reader found");
    auto missing = kvscheme::pcm_answer(dir, "music-1.mp3", 0, 1000);
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.body, "No such file or directory (os error 2)");

    for (auto [d, f] : {std::pair<std::string, std::string>{dir, "../x.wav"}, {dir, ""}, {dir, ".."},
                        {stdfs::path(dir).parent_path().string(), "screen.wav"}}) {
        EXPECT_EQ(kvscheme::pcm_answer(d, f, 0, 10).status, 400) << d << " " << f;
    }
}

}  // namespace
}  // namespace kv::media
