// The MP4 writer on synthetic pictures and sound, read back with libavformat.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "media/writer.h"
#include "media_probe.h"

using namespace kv;

namespace {

std::string temp_file(const char* name)
{
    auto dir = std::filesystem::temp_directory_path() / ("kv-writer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

struct Picture {
    std::vector<std::uint8_t> px;
    capture::BgraImage image;
    Picture(std::uint32_t w, std::uint32_t h, std::uint8_t grey) : px(std::size_t(w) * h * 4, grey)
    {
        image = capture::BgraImage{px.data(), std::int32_t(w * 4), w, h};
    }
};

}  // namespace

TEST(Mp4Writer, TimeStampsKeyFramesColourAndAudio)
{
    std::string path = temp_file("a.mp4");
    media::WriterParams p;
    p.path = path, p.width = 320, p.height = 240, p.fps = 30, p.bit_rate = 4'000'000, p.audio_rate = 48000;
    auto w = media::open_mp4_writer(p);
    ASSERT_TRUE(w.ok()) << w.error();
    auto& enc = **w;
    Picture pic(640, 240, 200);  // wider than the video: black bars above and below
    capture::PixelRect src{0, 0, 640, 240};
    capture::PixelRect dst = capture::letterbox(640, 240, 320, 240);

    // Frames every 33 ms for a second, a late frame, a colliding repeat, then
    // a still screen repeated every half second up to 5 s.
    std::int64_t t = 0;
    for (int i = 0; i < 30; ++i, t += 333'333)
        ASSERT_TRUE(enc.encode_image(pic.image, src, dst, t).ok());
    ASSERT_TRUE(enc.encode_image(pic.image, src, dst, t - 500'000).ok());  // late: raised
    ASSERT_TRUE(enc.encode_last(t - 400'000).ok());                        // collides: skipped
    for (int k = 1; k <= 8; ++k)
        ASSERT_TRUE(enc.encode_last(t + k * 5'000'000).ok());

    // One second of a 440 Hz tone at half scale, then silence in blocks.
    std::vector<std::int16_t> tone(2 * 48000);
    for (int i = 0; i < 48000; ++i)
        tone[2 * i] = tone[2 * i + 1] = std::int16_t(16383 * std::sin(2 * M_PI * 440 * i / 48000.0));
    ASSERT_TRUE(enc.encode_audio(tone.data(), tone.size(), 0).ok());
    std::vector<std::int16_t> silence(2 * 4800, 0);
    for (std::int64_t pos = 48000; pos < 48000 * 5; pos += 4800)
        ASSERT_TRUE(enc.encode_audio(silence.data(), silence.size(), pos * 10'000'000 / 48000).ok());
    ASSERT_TRUE(enc.finish().ok());
    EXPECT_FALSE(enc.finish().ok());  // finishing twice is an error

    auto probe = test::probe_file(path, true, true);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.video_codec, "h264");
    EXPECT_EQ(probe.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    EXPECT_EQ(probe.color_space, AVCOL_SPC_BT709);
    EXPECT_EQ(probe.color_primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(probe.color_range, AVCOL_RANGE_MPEG);
    ASSERT_FALSE(probe.video_pts_s.empty());
    EXPECT_DOUBLE_EQ(probe.video_pts_s.front(), 0.0);
    double last_key = -1;
    for (std::size_t i = 0; i < probe.video_pts_s.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(probe.video_pts_s[i], probe.video_pts_s[i - 1]) << i;
        }
        if (probe.video_key[i]) {
            if (last_key >= 0) {
                EXPECT_LE(probe.video_pts_s[i] - last_key, 2.0 + 1e-6);
            }
            last_key = probe.video_pts_s[i];
        }
    }
    EXPECT_EQ(probe.video_pts_s.size(), 31u + 8u);
    EXPECT_NEAR(probe.video_end_s, 5.0 + 1.0 / 30, 0.01);

    EXPECT_EQ(probe.audio_codec, "aac");
    EXPECT_EQ(probe.audio_rate, 48000);
    EXPECT_EQ(probe.audio_channels, 2);
    EXPECT_NEAR(probe.audio_end_s, 5.0, 0.05);
    EXPECT_GT(probe.audio_rms, 0.1);  // 0.5 sine for 1 of 5 s: about 0.16

    // Black bars (limited-range black, 16) above and below the picture.
    ASSERT_EQ(probe.first_frame_y.size(), 320u * 240u);
    EXPECT_NEAR(probe.first_frame_y[5 * 320 + 160], 16, 3);
    EXPECT_GT(probe.first_frame_y[120 * 320 + 160], 150);
}

TEST(Mp4Writer, WithoutAudioAndFailures)
{
    std::string path = temp_file("b.mp4");
    media::WriterParams p;
    p.path = path, p.width = 64, p.height = 64, p.fps = 60;
    auto w = media::open_mp4_writer(p);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_FALSE((*w)->has_audio());
    EXPECT_FALSE((*w)->encode_last(0).ok());  // nothing to repeat yet
    std::int16_t s[4] = {};
    EXPECT_TRUE((*w)->encode_audio(s, 4, 0).ok());  // no audio stream: nothing written
    Picture pic(64, 64, 90);
    ASSERT_TRUE((*w)->encode_image(pic.image, {0, 0, 64, 64}, {0, 0, 64, 64}, 0).ok());
    ASSERT_TRUE((*w)->finish().ok());
    auto probe = test::probe_file(path);
    EXPECT_TRUE(probe.audio_codec.empty());
    EXPECT_EQ(probe.video_pts_s.size(), 1u);

    p.path = "/nonexistent-dir/x.mp4";
    auto bad = media::open_mp4_writer(p);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "create file: No such file or directory (0xFFFFFFFE)");
}
