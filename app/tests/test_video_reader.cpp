#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "media/video_reader.h"
#include "media_fixtures.h"

namespace kv::media {
namespace {

using test::frame_number;
using test::media_fixture;

std::unique_ptr<VideoReader> open_ok(const std::string& name, bool scale = false,
                                     std::uint32_t max_width = 0) {
    auto r = VideoReader::open(media_fixture(name), scale, max_width);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(*r) : nullptr;
}

int number_of(const SharedFrame& f) { return frame_number(f->pixels(), f->width(), f->height()); }

TEST(VideoReader, ReadsFramesInOrderWithRelativeTimes) {
    auto r = open_ok("frames.mp4");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->src_width(), 320u);
    EXPECT_EQ(r->out_height(), 240u);
    EXPECT_DOUBLE_EQ(r->start_s(), 0.0);
    EXPECT_NEAR(r->duration_s(), 10.0, 0.05);
    for (int i = 0; i < 45; ++i) {
        SharedFrame f = r->next_frame();
        ASSERT_TRUE(f);
        EXPECT_NEAR(f->time_s(), i / 30.0, 1e-3);
        ASSERT_EQ(f->width(), 320u);
        ASSERT_EQ(f->pixels().size(), 320u * 240 * 4);
        EXPECT_EQ(number_of(f), i);
    }
    int count = 45;
    while (r->next_frame()) ++count;
    EXPECT_EQ(count, 300);
    EXPECT_FALSE(r->next_frame());
}

TEST(VideoReader, ScalesToEvenSizeWithinLargestWidth) {
    struct Case {
        const char* file;
        std::uint32_t max_width;
        Size want;
    };
    const Case cases[] = {
        {"hd.mp4", 1280, {1280, 720}},
        {"hd.mp4", 1281, {1280, 720}},
        {"hd.mp4", 4000, {1920, 1080}},
        {"wxga.mp4", 961, {960, 540}},
    };
    for (const auto& c : cases) {
        auto r = open_ok(c.file, true, c.max_width);
        ASSERT_TRUE(r);
        EXPECT_EQ((Size{r->out_width(), r->out_height()}), c.want) << c.file << " " << c.max_width;
        SharedFrame f = r->next_frame();
        ASSERT_TRUE(f);
        EXPECT_EQ((Size{f->width(), f->height()}), c.want);
    }
    EXPECT_EQ(scaled_size(1366, 768, 961), (Size{960, 540}));
}

TEST(VideoReader, OpeningFailuresHaveTheirTexts) {
    auto missing = VideoReader::open("/nonexistent/none.mp4", false, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("open video: ")) << missing.error();
    EXPECT_TRUE(missing.error().ends_with("(0xFFFFFFFE)")) << missing.error();

    auto audio = VideoReader::open(media_fixture("tone.wav"), false, 0);
    ASSERT_FALSE(audio.ok());
    EXPECT_EQ(audio.error(), "no video track");

    auto tiny = VideoReader::open(media_fixture("tiny.mkv"), false, 0);
    ASSERT_FALSE(tiny.ok());
    EXPECT_EQ(tiny.error(), "empty video");

    // What is not a file is refused at once: a pipe that nothing writes to
    // would hold the open for ever.
    const std::string folder = test::temp_folder("not-files");
    const std::string pipe = folder + "/screen.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(folder + "/camera.mp4");
    for (const std::string& path : {pipe, folder + "/camera.mp4", std::string("/dev/null")}) {
        auto r = VideoReader::open(path, true, 640);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), "open video: That is not a regular file") << path;
    }
}

TEST(VideoReader, TimesCountFromTheFirstFrame) {
    auto r = open_ok("offset.mkv");
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->start_s(), 0.5, 1e-3);
    EXPECT_NEAR(r->duration_s(), 4.0, 0.05);
    SharedFrame first = r->next_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->time_s(), 0.0);
    EXPECT_EQ(number_of(first), 0);
    SharedFrame f;
    for (int i = 1; i <= 30; ++i) f = r->next_frame();
    EXPECT_NEAR(f->time_s(), 1.0, 1e-3);  // presented at 1.5 s
    EXPECT_EQ(number_of(f), 30);
    SharedFrame abs = r->read_sample();
    ASSERT_TRUE(abs);
    EXPECT_NEAR(abs->time_s(), 0.5 + 31 / 30.0, 1e-3);
}

TEST(VideoReader, SeeksLandAtOrBeforeTheTarget) {
    auto r = open_ok("frames.mp4");
    ASSERT_TRUE(r);
    for (double t : {-3.0, std::nan("")}) {
        for (int i = 0; i < 40; ++i) r->next_frame();
        ASSERT_TRUE(r->seek(t));
        SharedFrame f = r->next_frame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->time_s(), 0.0);
        EXPECT_EQ(number_of(f), 0);
    }
    ASSERT_TRUE(r->seek(5.0));
    SharedFrame f = r->next_frame();
    ASSERT_TRUE(f);
    EXPECT_LE(f->time_s(), 5.0 + 1e-6);
    while (f && f->time_s() < 5.0 - 1e-6) f = r->next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(number_of(f), 150);
    auto key = r->key_frame_at_or_before(5.5);
    ASSERT_TRUE(key.has_value());
    EXPECT_NEAR(*key, 5.0, 0.05);
}

TEST(VideoReader, StreamedWebmCameraReadsAndSeeksBack) {
    auto r = open_ok("camera.webm");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->duration_s(), 0.0);  // written as a stream: no duration
    int count = 0;
    SharedFrame last;
    while (SharedFrame f = r->next_frame()) {
        last = f;
        ++count;
    }
    EXPECT_EQ(count, 90);
    EXPECT_EQ(number_of(last), 89);
    ASSERT_TRUE(r->seek(0));
    SharedFrame f = r->next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(number_of(f), 0);
    EXPECT_NEAR(f->time_s(), 0.0, 1e-3);
}

TEST(VideoReader, UntaggedColourUsesBt709ForHdAndBt601Below) {
    for (const char* name : {"red_hd.mp4", "red_sd.mp4"}) {
        auto r = open_ok(name);
        ASSERT_TRUE(r);
        SharedFrame f = r->next_frame();
        ASSERT_TRUE(f);
        const auto px = f->pixels();
        const std::size_t mid = (std::size_t{f->height() / 2} * f->width() + f->width() / 2) * 4;
        EXPECT_NEAR(px[mid + 0], 0, 4) << name;    // blue
        EXPECT_NEAR(px[mid + 1], 0, 4) << name;    // green
        EXPECT_NEAR(px[mid + 2], 255, 4) << name;  // red
    }
}

TEST(VideoReader, CutFileEndsWithoutFailing) {
    auto r = open_ok("tail.mp4");
    ASSERT_TRUE(r);
    int count = 0;
    while (r->next_frame()) ++count;
    EXPECT_GT(count, 100);
    EXPECT_LT(count, 300);
}

}  // namespace
}  // namespace kv::media
