// Recordings of small and odd sizes (a dragged-out area can be any size over
// 40 px) through every path that converts their pictures: the reader at its
// own size and scaled, the proxy build, and the source frames at full and
// reduced width. Run under AddressSanitizer, a conversion that writes past
// its buffer fails here.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "fs/project_dir.h"
#include "media/video_reader.h"
#include "media_fixtures.h"
#include "proxy/proxy_files.h"
#include "proxy/stream_builder.h"
#include "srcframes/source_frames.h"

namespace kv {
namespace {

namespace stdfs = std::filesystem;

struct Sized {
    const char* file;
    std::uint32_t w, h;
};

// H.264 as the recorder writes it (even sizes), and VP8 as a camera may give
// it (odd sizes too).
const Sized kSizes[] = {
    {"sized-200x42.mp4", 200, 42}, {"sized-42x42.mp4", 42, 42},   {"sized-300x100.mp4", 300, 100},
    {"sized-600x90.mp4", 600, 90}, {"sized-202x46.mp4", 202, 46}, {"sized-250x60.mp4", 250, 60},
    {"sized-201x43.webm", 201, 43}, {"sized-45x41.webm", 45, 41}, {"sized-333x77.webm", 333, 77},
};

struct Decoded {
    int w = 0, h = 0, number = -1;
};

Decoded decode_jpeg(const std::string& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* p = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, p, jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
        std::vector<std::uint8_t> px(std::size_t(d.w) * d.h * 4);
        if (tjDecompress2(tj, p, jpeg.size(), px.data(), d.w, 0, d.h, TJPF_BGRX, 0) == 0)
            d.number = test::frame_number(px, d.w, d.h);
    }
    tjDestroy(tj);
    return d;
}

TEST(OddSizes, ReaderConvertsEveryPictureAtItsOwnSizeAndScaled) {
    for (const Sized& s : kSizes) {
        SCOPED_TRACE(s.file);
        auto own = media::VideoReader::open(test::media_fixture(s.file), false, 0);
        ASSERT_TRUE(own.ok()) << own.error();
        int i = 0;
        for (media::SharedFrame f; (f = (*own)->next_frame()); ++i) {
            ASSERT_EQ(f->width(), s.w);
            ASSERT_EQ(f->height(), s.h);
            ASSERT_EQ(f->pixels().size(), std::size_t{s.w} * s.h * 4);
            EXPECT_EQ(test::frame_number(f->pixels(), s.w, s.h), i);
        }
        EXPECT_EQ(i, 30);
        // Scaled to about two thirds: another conversion with other sizes.
        auto scaled = media::VideoReader::open(test::media_fixture(s.file), true, s.w * 2 / 3);
        ASSERT_TRUE(scaled.ok()) << scaled.error();
        const media::Size want = media::scaled_size(s.w, s.h, s.w * 2 / 3);
        int n = 0;
        for (media::SharedFrame f; (f = (*scaled)->next_frame()); ++n) {
            ASSERT_EQ(f->width(), want.w);
            ASSERT_EQ(f->height(), want.h);
            ASSERT_EQ(f->pixels().size(), std::size_t{want.w} * want.h * 4);
        }
        EXPECT_EQ(n, 30);
    }
}

TEST(OddSizes, ProxyBuildServesEveryFrame) {
    for (const Sized& s : kSizes) {
        SCOPED_TRACE(s.file);
        const std::string dir = test::temp_folder("Small.kestrelvane");
        auto d = fs::ProjectDir::open(dir);
        ASSERT_TRUE(d.ok());
        proxy::StreamBuildParams params;  // 1280 wide at most: these keep their size, made even
        auto meta = proxy::build_proxy_stream(test::media_fixture(s.file), s.file,
                                              {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"}, params, {});
        ASSERT_TRUE(meta.ok()) << meta.error();
        EXPECT_EQ(meta->w, s.w & ~1u);
        EXPECT_EQ(meta->h, s.h & ~1u);
        EXPECT_EQ(meta->n, 30u);
        for (std::uint64_t i : {0u, 1u, 15u, 29u}) {
            auto jpeg = proxy::read_proxy_frame(dir, "screen", i);
            ASSERT_TRUE(jpeg && !jpeg->empty()) << i;
            const Decoded got = decode_jpeg(*jpeg);
            EXPECT_EQ(got.w, int(meta->w));
            EXPECT_EQ(got.h, int(meta->h));
            EXPECT_EQ(got.number, int(i));
        }
        proxy::evict_proxy_files(dir);
    }
}

std::future<std::optional<std::string>> ask(const std::string& dir, double ms, std::uint32_t width) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto fut = promise->get_future();
    srcframes::queue_source_frame_request(
        {[promise](std::optional<std::string> jpeg) { promise->set_value(std::move(jpeg)); }, dir, "screen", ms, 90,
         width});
    return fut;
}

TEST(OddSizes, SourceFramesAtFullAndReducedWidth) {
    for (const Sized& s : kSizes) {
        SCOPED_TRACE(s.file);
        const std::string dir = test::temp_folder("Small.kestrelvane");
        const std::string ext = stdfs::path(s.file).extension().string();
        stdfs::copy_file(test::media_fixture(s.file), dir + "/screen" + ext);
        std::ofstream(dir + "/project.json") << "{\"media\":{\"screen\":\"screen" << ext << "\"}}";
        auto full = ask(dir, 500, 0).get();
        ASSERT_TRUE(full);
        const Decoded f = decode_jpeg(*full);
        EXPECT_EQ(f.w, int(s.w));
        EXPECT_EQ(f.h, int(s.h));
        EXPECT_EQ(f.number, 15);
        // 64 px: the smallest width that is scaled to; wider pictures only.
        auto small = ask(dir, 900, 64).get();
        ASSERT_TRUE(small);
        const Decoded sm = decode_jpeg(*small);
        const srcframes::OutputSize want = srcframes::source_frame_size(s.w, s.h, 64);
        EXPECT_EQ(sm.w, int(want.w));
        EXPECT_EQ(sm.h, int(want.h));
    }
}

}  // namespace
}  // namespace kv
