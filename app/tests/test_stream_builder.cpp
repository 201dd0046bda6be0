#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs/project_dir.h"
#include "media/video_reader.h"
#include "media_fixtures.h"
#include "proxy/proxy_files.h"
#include "proxy/stream_builder.h"

namespace kv::proxy {
namespace {

using media::DecodedFrame;
using media::SharedFrame;

// A scripted picture source: pictures with an id in their first byte, read
// failures, and seeks that land on the last "key" picture at or before the
// target (every picture is a key picture unless told otherwise).
struct Scripted : media::FrameSource {
    struct Item {
        double time;
        int id;          // -1: a read failure
        std::uint32_t w = 2, h = 2;
    };
    static constexpr int kSpent = -2;
    std::vector<Item> items;
    std::size_t pos = 0;
    std::vector<double> seeks;

    SharedFrame next_frame() override {
        if (pos >= items.size()) return nullptr;
        while (pos < items.size() && items[pos].id == kSpent) ++pos;
        if (pos >= items.size()) return nullptr;
        Item& it = items[pos++];
        if (it.id < 0) {
            it.id = kSpent;  // a failure happens once
            return nullptr;
        }
        std::vector<std::uint8_t> px(std::size_t{it.w} * it.h * 4, 0);
        if (!px.empty()) px[0] = std::uint8_t(it.id);
        return std::make_shared<const DecodedFrame>(std::move(px), it.w, it.h, it.time);
    }
    bool seek(double t) override {
        seeks.push_back(t);
        std::size_t p = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].id >= 0 && items[i].time <= t + 1e-9) p = i;
        pos = p;
        return true;
    }
    void add(double time, int id) { items.push_back({time, id}); }
};

// Stores the id of the picture (first byte) as the "JPEG", so that each
// frame's picture can be read back from the stream.
Result<std::string> id_encoder(std::span<const std::uint8_t> px, std::uint32_t, std::uint32_t,
                               std::uint8_t) {
    return std::string(1, char(px[0]));
}

struct Built {
    Result<ProxyStreamMeta> meta = fail("not built");
    std::string kvi;
    std::vector<ProxyIndexEntry> idx;
    std::vector<double> progress;

    int id_at(std::size_t frame) const {
        const auto& e = idx.at(frame);
        if (e.end == e.start) return -2;
        return static_cast<unsigned char>(kvi.at(e.start));
    }
};


Built build(media::FrameSource& src, double duration, StreamBuildParams params = {},
            std::uint32_t w = 2, std::uint32_t h = 2) {
    const std::string dir = test::temp_folder("Build.kestrelvane");
    auto d = fs::ProjectDir::open(dir);
    Built b;
    if (!params.encode) params.encode = id_encoder;
    b.meta = build_proxy_stream_from(src, {w, h, duration},
                                     {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"}, params,
                                     [&](double x) { b.progress.push_back(x); });
    b.kvi = test::read_bytes(dir + "/proxy-screen.kvi");
    b.idx = parse_proxy_index(test::read_bytes(dir + "/proxy-screen.idx"));
    return b;
}

TEST(ProxyStream, SixtyFpsSourceKeepsEverySecondPicture) {
    Scripted s;
    for (int i = 0; i < 120; ++i) s.add(i / 60.0, i % 250);
    Built b = build(s, 2.0);
    ASSERT_TRUE(b.meta.ok()) << b.meta.error();
    EXPECT_EQ(b.meta->n, 60u);
    EXPECT_EQ(b.meta->fps, 30.0);
    for (std::size_t u = 0; u < 60; ++u) EXPECT_EQ(b.id_at(u), int(2 * u)) << u;
    EXPECT_EQ(b.kvi.size(), 60u);  // each picture stored once
}

TEST(ProxyStream, SlowPicturesAreStoredOnceAndRepeated) {
    Scripted s;
    s.add(0.0, 10);
    s.add(0.1, 11);
    s.add(0.2, 12);
    Built b = build(s, 0.3);
    ASSERT_TRUE(b.meta.ok());
    const int want[] = {10, 11, 11, 11, 12, 12, 12};
    ASSERT_EQ(b.idx.size(), 7u);
    for (std::size_t u = 0; u < 7; ++u) EXPECT_EQ(b.id_at(u), want[u]) << u;
    EXPECT_EQ(b.kvi, std::string("\x0a\x0b\x0c"));
    // Index invariants: first at 0, repeats are copies, distinct ones follow on.
    EXPECT_EQ(b.idx[0], (ProxyIndexEntry{0, 1}));
    EXPECT_EQ(b.idx[2], b.idx[1]);
    EXPECT_EQ(b.idx[4], (ProxyIndexEntry{2, 3}));
}

TEST(ProxyStream, PausesKeepTheirPlaceOnTheTimeLine) {
    for (double pause : {1.5, 3.0, 10.0}) {
        Scripted s;
        int id = 0;
        for (int i = 0; i <= 30; ++i) s.add(i / 30.0, id++);          // 0 .. 1.0 s
        const double resume = 1.0 + pause;
        for (int i = 0; i < 30; ++i) s.add(resume + i / 30.0, id++);  // after the pause
        Built b = build(s, resume + 1.0);
        ASSERT_TRUE(b.meta.ok());
        const std::size_t at = std::size_t(std::lround(resume * 30));
        EXPECT_EQ(b.idx.size(), at + 30) << pause;
        EXPECT_EQ(b.id_at(30), 30);
        // The frames of the pause show the picture after it, stored once.
        for (std::size_t u = 31; u <= at; ++u) EXPECT_EQ(b.id_at(u), 31) << pause << " " << u;
        EXPECT_EQ(b.id_at(at + 1), 32);
        EXPECT_EQ(b.kvi.size(), 61u);
    }
}

TEST(ProxyStream, JumpPastTheKnownEndIsCutOut) {
    Scripted s;
    for (int i = 0; i < 30; ++i) s.add(i / 30.0, i);
    s.add(5000.0, 30);  // a broken time far past the 1 s duration
    s.add(5000.0 + 1 / 30.0, 31);
    Built b = build(s, 1.0);
    ASSERT_TRUE(b.meta.ok());
    ASSERT_EQ(b.idx.size(), 32u);
    EXPECT_EQ(b.id_at(30), 30);
    EXPECT_EQ(b.id_at(31), 31);
}

TEST(ProxyStream, ReadFailuresAreRetriedPastTheLastPicture) {
    Scripted s;
    for (int i = 0; i <= 300; ++i) s.add(i / 30.0, i % 200);  // 0 .. 10 s
    s.add(0, -1);                                               // failure after 10 s
    for (int i = 303; i < 1800; ++i) s.add(i / 30.0, i % 200);
    Built b = build(s, 60.0);
    ASSERT_TRUE(b.meta.ok());
    ASSERT_EQ(s.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(s.seeks[0], 10.0 + 0.05);
    EXPECT_EQ(b.idx.size(), 1800u);
    // Frames 301 and 302 had no picture of their own: they show picture 303.
    EXPECT_EQ(b.id_at(301), 303 % 200);
    EXPECT_EQ(b.id_at(302), 303 % 200);
    // Progress rose to the end without passing it.
    ASSERT_FALSE(b.progress.empty());
    EXPECT_TRUE(std::is_sorted(b.progress.begin(), b.progress.end()));
    EXPECT_LE(b.progress.back(), 1.0);
    EXPECT_GT(b.progress.back(), 0.99);
}

TEST(ProxyStream, NoRetryNearTheEndOrWithoutDurationAndAtMostForty) {
    {  // a failure in the last 1.5 s
        Scripted s;
        for (int i = 0; i < 270; ++i) s.add(i / 30.0, 1);
        s.add(0, -1);
        Built b = build(s, 10.0);
        EXPECT_TRUE(s.seeks.empty());
        EXPECT_EQ(b.idx.size(), 270u);
    }
    {  // unknown duration: no retry, no progress
        Scripted s;
        for (int i = 0; i < 30; ++i) s.add(i / 30.0, 1);
        s.add(0, -1);
        s.add(2.0, 2);
        Built b = build(s, 0.0);
        EXPECT_TRUE(s.seeks.empty());
        EXPECT_TRUE(b.progress.empty());
        EXPECT_EQ(b.idx.size(), 30u);
    }
    {  // a failure that stays: 40 retries, then the stream ends
        struct Stuck : Scripted {
            SharedFrame next_frame() override {
                if (pos >= 30) return nullptr;
                return Scripted::next_frame();
            }
        } s;
        for (int i = 0; i < 30; ++i) s.add(i / 30.0, 1);
        Built b = build(s, 60.0);
        EXPECT_EQ(s.seeks.size(), 40u);
        EXPECT_TRUE(b.meta.ok());
    }
}

TEST(ProxyStream, PictureWithoutWidthGivesABlackFrame) {
    Scripted s;
    s.items.push_back({0.0, 0, 0, 4});
    StreamBuildParams p;
    p.encode = [](std::span<const std::uint8_t> px, std::uint32_t, std::uint32_t, std::uint8_t) {
        return Result<std::string>(std::string(px.begin(), px.end()));
    };
    Built b = build(s, 0.0, p, 4, 2);
    ASSERT_TRUE(b.meta.ok());
    EXPECT_EQ(b.kvi, std::string(32, '\0'));
}

TEST(ProxyStream, OtherSizesAreResampledNearestNeighbour) {
    StreamBuildParams p;
    struct Marked : media::FrameSource {
        bool given = false;
        SharedFrame next_frame() override {
            if (given) return nullptr;
            given = true;
            std::vector<std::uint8_t> px = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
            return std::make_shared<const DecodedFrame>(std::move(px), 3, 1, 0.0);
        }
        bool seek(double) override { return false; }
    } m;
    p.encode = [](std::span<const std::uint8_t> px, std::uint32_t, std::uint32_t, std::uint8_t) {
        std::string ids;
        for (std::size_t i = 0; i < px.size(); i += 4) ids.push_back(char('0' + px[i]));
        return Result<std::string>(ids);
    };
    Built b = build(m, 0.0, p, 6, 2);
    ASSERT_TRUE(b.meta.ok());
    EXPECT_EQ(b.kvi, "112233112233");
}

TEST(ProxyStream, FailedEncodingStoresAnEmptyFrame) {
    Scripted s;
    for (int i = 0; i < 5; ++i) s.add(i / 30.0, i);
    StreamBuildParams p;
    p.encode = [](std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                  std::uint8_t q) -> Result<std::string> {
        if (px[0] == 2) return fail("broken");
        return id_encoder(px, w, h, q);
    };
    Built b = build(s, 0.0, p);
    ASSERT_TRUE(b.meta.ok());
    ASSERT_EQ(b.idx.size(), 5u);
    EXPECT_EQ(b.idx[2].start, b.idx[2].end);
    EXPECT_EQ(b.id_at(3), 3);
    EXPECT_EQ(b.kvi, std::string("\x00\x01\x03\x04", 4));
}

TEST(ProxyStream, NothingDecodedLeavesEarlierFilesAlone) {
    const std::string dir = test::temp_folder("Keep.kestrelvane");
    std::ofstream(dir + "/proxy-screen.kvi") << "old";
    std::ofstream(dir + "/proxy-screen.idx") << "index";
    auto d = fs::ProjectDir::open(dir);
    Scripted s;
    auto r = build_proxy_stream_from(s, {2, 2, 0}, {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"},
                                     {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no frames were decoded");
    EXPECT_EQ(test::read_bytes(dir + "/proxy-screen.kvi"), "old");
    EXPECT_EQ(test::read_bytes(dir + "/proxy-screen.idx"), "index");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2);  // no temporary file left behind
}

StreamBuildParams params(std::uint32_t width, std::uint8_t quality) {
    StreamBuildParams p;
    p.width = width;
    p.quality = quality;
    return p;
}

// Real files: every proxy frame is a JPEG showing the picture of its time.
struct RealCase {
    const char* file;
    std::uint32_t width;
    std::uint64_t n;
    std::vector<std::pair<std::size_t, int>> frames;  // proxy frame -> picture number
};

TEST(ProxyStream, BuildsFromRecordedFiles) {
    const RealCase cases[] = {
        {"frames.mp4", 160, 300, {{0, 0}, {1, 1}, {150, 150}, {299, 299}}},
        {"offset.mkv", 320, 120, {{0, 0}, {30, 30}, {119, 119}}},  // first frame at 0.5 s
        {"camera.webm", 320, 90, {{0, 0}, {45, 45}, {89, 89}}},
        // 10 fps with a 3 s gap after 1.9 s: the gap keeps its place.
        {"gap.mkv", 320, 208, {{0, 0}, {3, 1}, {57, 19}, {58, 20}, {150, 20}, {153, 21}, {207, 39}}},
    };
    for (const auto& c : cases) {
        const std::string dir = test::temp_folder("Real.kestrelvane");
        auto d = fs::ProjectDir::open(dir);
        auto meta = build_proxy_stream(test::media_fixture(c.file), c.file,
                                       {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"},
                                       params(c.width, 80), {});
        ASSERT_TRUE(meta.ok()) << c.file << ": " << meta.error();
        EXPECT_EQ(meta->n, c.n) << c.file;
        EXPECT_EQ(meta->w, c.width) << c.file;
        for (auto [frame, number] : c.frames) {
            auto jpeg = read_proxy_frame(dir, "screen", frame);
            ASSERT_TRUE(jpeg && !jpeg->empty()) << c.file << " " << frame;
            tjhandle tj = tjInitDecompress();
            int w = 0, h = 0, sub = 0, cs = 0;
            auto* p = reinterpret_cast<const unsigned char*>(jpeg->data());
            ASSERT_EQ(tjDecompressHeader3(tj, p, jpeg->size(), &w, &h, &sub, &cs), 0);
            std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
            tjDecompress2(tj, p, jpeg->size(), px.data(), w, 0, h, TJPF_BGRX, 0);
            tjDestroy(tj);
            EXPECT_EQ(test::frame_number(px, w, h), number) << c.file << " frame " << frame;
        }
        evict_proxy_files(dir);
    }
}

TEST(ProxyStream, CutFileStillBuilds) {
    const std::string dir = test::temp_folder("Tail.kestrelvane");
    auto d = fs::ProjectDir::open(dir);
    auto meta = build_proxy_stream(test::media_fixture("tail.mp4"), "tail.mp4",
                                   {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"},
                                   params(160, 50), {});
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_GT(meta->n, 100u);
    EXPECT_LE(meta->n, 300u);
}

}  // namespace
}  // namespace kv::proxy
