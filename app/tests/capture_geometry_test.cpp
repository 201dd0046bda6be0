#include <gtest/gtest.h>

#include <cmath>

#include "capture/geometry.h"

using namespace kv;
using namespace kv::capture;

namespace {

DisplayRecord display(int x, int y, int w, int h, double scale, std::uint32_t id = 0)
{
    DisplayRecord d;
    d.x = x, d.y = y, d.width = w, d.height = h, d.scale = scale, d.id = id, d.primary = id == 0;
    return d;
}

}  // namespace

TEST(VideoFormat, SizesAndRates)
{
    struct Case {
        const char* name;
        DisplayRecord d;
        std::optional<std::uint32_t> cap;
        std::uint32_t fps;
        std::uint32_t w, h, bits;
    };
    const Case cases[] = {
        {"1440p at 1.25 capped to 1920", display(0, 0, 2560, 1440, 1.25), 1920, 60, 1920, 1080, 9'953'280},
        {"4k at 1.5 uncapped", display(0, 0, 3840, 2160, 1.5), std::nullopt, 60, 3840, 2160, 39'813'120},
        {"4k at 1.5 at 120 fps hits the ceiling", display(0, 0, 3840, 2160, 1.5), std::nullopt, 120, 3840, 2160,
         60'000'000},
        {"4k capped to 1280", display(0, 0, 3840, 2160, 1.5), 1280, 60, 1280, 720, 4'423'680},
        {"never larger than the source", display(0, 0, 1920, 1080, 1), 3840, 60, 1920, 1080, 9'953'280},
        {"cap 0 means none", display(0, 0, 1920, 1080, 1), 0u, 30, 1920, 1080, 4'976'640},
    };
    for (const auto& c : cases) {
        auto t = resolve_display_target("display", std::nullopt, std::nullopt, {c.d});
        ASSERT_TRUE(t.ok()) << c.name;
        auto f = video_format(t->bounds.width, t->bounds.height, t->physical_width, t->physical_height, c.cap, c.fps);
        EXPECT_EQ(f.width, c.w) << c.name;
        EXPECT_EQ(f.height, c.h) << c.name;
        EXPECT_EQ(f.bit_rate, c.bits) << c.name;
    }
}

TEST(VideoFormat, FrameRateClampAndSpacing)
{
    struct Case {
        std::uint32_t fps, clamped;
        std::int64_t duration, gap;
    };
    const Case cases[] = {{0, 10, 1'000'000, 980'000}, {500, 120, 83'333, 63'333}, {60, 60, 166'666, 146'666}};
    for (const auto& c : cases) {
        auto f = video_format(640, 480, 640, 480, std::nullopt, c.fps);
        EXPECT_EQ(f.fps, c.clamped);
        EXPECT_EQ(f.frame_duration, c.duration);
        EXPECT_EQ(f.min_frame_gap, c.gap);
    }
}

TEST(Target, AreaCropAndSize)
{
    auto d = display(0, 0, 3000, 2000, 1.5);
    auto t = resolve_display_target("area", 0u, LogicalRect{100.2, 50, 333.3, 200}, {d});
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t->crop);
    EXPECT_EQ(*t->crop, (PixelRect{150, 75, 650, 375}));
    auto f = video_format(t->bounds.width, t->bounds.height, t->physical_width, t->physical_height, std::nullopt, 60);
    EXPECT_EQ(f.width, 500u);
    EXPECT_EQ(f.height, 300u);

    auto small = resolve_display_target("area", std::nullopt, LogicalRect{0, 0, 101, 51}, {display(0, 0, 800, 600, 1)});
    auto fs = video_format(small->bounds.width, small->bounds.height, small->physical_width, small->physical_height,
                           std::nullopt, 60);
    EXPECT_EQ(fs.width, 100u);
    EXPECT_EQ(fs.height, 50u);
    EXPECT_EQ(fs.bit_rate, 4'000'000u);
}

TEST(Target, Failures)
{
    std::vector<DisplayRecord> one{display(0, 0, 800, 600, 1)};
    EXPECT_EQ(resolve_display_target("area", 3u, LogicalRect{0, 0, 10, 10}, one).error(), "display not found");
    EXPECT_EQ(resolve_display_target("area", 3u, std::nullopt, one).error(), "display not found");
    EXPECT_EQ(resolve_display_target("area", std::nullopt, std::nullopt, one).error(), "area missing");
    EXPECT_EQ(resolve_display_target("display", std::nullopt, std::nullopt, {}).error(), "display not found");
    auto any = resolve_display_target("screen", std::nullopt, std::nullopt, one);
    ASSERT_TRUE(any.ok());
    EXPECT_EQ(any->kind, TargetKind::Display);
}

TEST(Target, SecondDisplayBoundsAndWindow)
{
    std::vector<DisplayRecord> ds{display(0, 0, 1920, 1080, 2), display(1920, 0, 1280, 1024, 2, 1)};
    auto t = resolve_display_target("display", 1u, std::nullopt, ds);
    ASSERT_TRUE(t.ok());
    EXPECT_DOUBLE_EQ(t->bounds.x, 960);
    EXPECT_DOUBLE_EQ(t->bounds.width, 640);

    auto near = nearest_display(ds, PixelRect{1800, 10, 2400, 500});
    ASSERT_TRUE(near);
    EXPECT_EQ(near->id, 1u);
    auto w = window_target(*near, PixelRect{2000, 100, 2400, 400});
    EXPECT_DOUBLE_EQ(w.bounds.x, (2000.0 - 1920) / 2 + 1920.0 / 2);
    EXPECT_DOUBLE_EQ(w.bounds.width, 200);
    EXPECT_DOUBLE_EQ(w.physical_width, 400);
    auto off = nearest_display(ds, PixelRect{5000, 5000, 5100, 5100});
    ASSERT_TRUE(off);
    EXPECT_EQ(off->id, 1u);
}

TEST(FrameSpacing, DropsFramesFasterThanTheRate)
{
    const std::int64_t gap = 146'666;  // 60 fps
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    int kept = 0;
    for (int i = 0; i < 12; ++i) {
        std::int64_t t = 1'000'000'000 + i * 83'333;  // every 8.33 ms
        if (keeps_frame(t, last, gap)) {
            last = t;
            ++kept;
        }
    }
    EXPECT_EQ(kept, 6);
    EXPECT_TRUE(keeps_frame(last + 150'000, last, gap));
    EXPECT_TRUE(keeps_frame(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), gap));
}

TEST(FrameDrawing, SourceRectAndLetterbox)
{
    EXPECT_EQ(letterbox(1000, 500, 1920, 1080), (PixelRect{0, 60, 1920, 1020}));
    EXPECT_EQ(letterbox(1601, 1200, 1280, 720), (PixelRect{159, 0, 1120, 720}));
    EXPECT_EQ(chroma_aligned(PixelRect{159, 0, 1120, 720}), (PixelRect{158, 0, 1118, 720}));
    EXPECT_EQ(letterbox(640, 480, 640, 480), (PixelRect{0, 0, 640, 480}));

    EXPECT_EQ(source_rect(800, 600, 1024, 768, std::nullopt), (PixelRect{0, 0, 800, 600}));
    EXPECT_EQ(source_rect(1200, 600, 1024, 768, std::nullopt), (PixelRect{0, 0, 1024, 600}));
    EXPECT_EQ(source_rect(800, 600, 800, 600, PixelRect{700, 500, 900, 700}), (PixelRect{700, 500, 800, 600}));
    EXPECT_FALSE(source_rect(800, 600, 800, 600, PixelRect{799, 0, 900, 100}));
    EXPECT_FALSE(source_rect(1, 600, 800, 600, std::nullopt));
}

TEST(Rounding, HalvesAwayAndClamps)
{
    EXPECT_EQ(round_half_away(2.5), 3);
    EXPECT_EQ(round_half_away(-2.5), -3);
    EXPECT_EQ(to_i32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(to_i32(std::nan("")), 0);
    EXPECT_EQ(to_u32(-5), 0u);
    EXPECT_EQ(to_u32(5e9), 4294967295u);
}
