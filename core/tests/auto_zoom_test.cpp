#include "zoom/auto_zoom.h"

#include <gtest/gtest.h>

#include "project/record.h"
#include "track/render_track.h"
#include "zoom/first_project.h"
#include "track_fixtures.h"

namespace kv {
namespace {

using project::InputLog;
using project::MouseButton;
using testing::click;
using testing::key;
using zoom::Interval;

zoom::AutoZoomOptions opts() { return zoom::kFirstProjectZoomOptions; }

TEST(AutoZoom, IntervalsAroundClicksAndTyping)
{
    struct Case {
        const char* what;
        std::vector<project::ClickEvent> clicks;
        std::vector<double> key_times;
        double duration;
        std::vector<Interval> want;
    };
    const Case cases[] = {
        {"press near the start", {click(300, true)}, {}, 100000, {{0, 2800}}},
        {"press near the end", {click(9000, true)}, {}, 10000, {{8350, 10000}}},
        {"other buttons and releases", {click(1000, true, MouseButton::Right), click(2000, true, MouseButton::Other),
                                        click(3000, false)}, {}, 100000, {}},
        {"lone click 3150, lone key 1500", {click(10000, true)}, {50000}, 100000, {{9350, 12500}, {49200, 50700}}},
        {"keys 1200 apart: one burst", {}, {10000, 11200}, 100000, {{9200, 11900}}},
        {"keys 1201 apart: two bursts (then merged)", {}, {10000, 11201}, 100000, {{9200, 11901}}},
        {"key-downs sorted first", {}, {11200, 10000}, 100000, {{9200, 11900}}},
        {"gap 400 merges", {click(10650, true), click(14200, true)}, {}, 100000, {{10000, 16700}}},
        {"gap 401 stays apart", {click(10650, true), click(14201, true)}, {}, 100000,
         {{10000, 13150}, {13551, 16701}}},
        {"press past the end", {click(20000, true)}, {}, 10000, {{19350, 10000}}},
        {"contained interval keeps the end", {click(10000, true)}, {10500}, 100000, {{9350, 12500}}},
    };
    for (const Case& c : cases) {
        InputLog log;
        log.clicks = c.clicks;
        for (double t : c.key_times)
            log.keys.push_back(key(t));
        EXPECT_EQ(zoom::merged_zoom_intervals(log, c.duration, opts()), c.want) << c.what;
    }
    // A key release makes no burst.
    InputLog log;
    log.keys = {key(1000, "0", 0, "", false)};
    EXPECT_TRUE(zoom::merged_zoom_intervals(log, 10000, opts()).empty());
}

TEST(AutoZoom, RegionsFromMergedIntervals)
{
    auto o = opts();
    o.zoom = 1.75;
    auto regions = zoom::zoom_regions_from_intervals({{0, 999}, {1000, 2000}, {5000, 5999.5}, {7000, 9000}}, o);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].id, "zoom-0");
    EXPECT_EQ(regions[0].sourceStartMs, 1000);
    EXPECT_EQ(regions[0].sourceEndMs, 2000);  // exactly the minimum length
    EXPECT_EQ(regions[1].id, "zoom-1");
    EXPECT_EQ(regions[1].sourceStartMs, 7000);
    EXPECT_EQ(zoom::write_zoom_regions({regions[0]}),
              R"([{"id":"zoom-0","zoom":1.75,"kind":"follow-cursor","manualTargetPoint":{"x":0.5,"y":0.5},)"
              R"("isDisabled":false,"sourceStartMs":1000.0,"sourceEndMs":2000.0,"instant":false,)"
              R"("easeInMs":null,"easeOutMs":null}])");
}

TEST(AutoZoom, CommandOptionsFollowTheProjectEaseIn)
{
    auto o = zoom::auto_zoom_options(3, 350);
    EXPECT_EQ(o.zoom, 3);
    EXPECT_EQ(o.clickPreMs, 500);
    EXPECT_EQ(o.typingPreMs, 650);
    EXPECT_EQ(o.clickPostMs, 2500);
    EXPECT_EQ(o.typingPostMs, 700);
    EXPECT_EQ(o.typingMergeMs, 1200);
    EXPECT_EQ(o.mergeGapMs, 400);
    EXPECT_EQ(o.minLengthMs, 1000);
    // With the default ease-in both option sets agree but for the factor.
    auto d = zoom::auto_zoom_options(2, 500);
    auto f = zoom::kFirstProjectZoomOptions;
    EXPECT_EQ(json::to_text(std::vector<double>{d.zoom, d.clickPreMs, d.clickPostMs, d.typingPreMs,
                                                d.typingPostMs, d.typingMergeMs, d.mergeGapMs, d.minLengthMs}),
              json::to_text(std::vector<double>{f.zoom, f.clickPreMs, f.clickPostMs, f.typingPreMs,
                                                f.typingPostMs, f.typingMergeMs, f.mergeGapMs, f.minLengthMs}));
}

TEST(FirstProject, OneClipOverTheWholeRecording)
{
    project::Media media = project::default_media();
    media.durationMs = 12345.678;
    media.mic = "mic.webm";
    project::Project p = zoom::project_from_recording("Recording 2026-01-01", media);
    project::Project want = project::default_project();
    want.name = "Recording 2026-01-01";
    want.media = media;
    project::Slice s = project::default_slice();
    s.sourceEndMs = 12345.678;
    want.scene.slices = {s};
    EXPECT_EQ(p, want);
    EXPECT_EQ(p.scene.slices[0].id, "slice-0");

    // A recording of 0 ms still gives a one-frame track.
    media.durationMs = 0;
    p = zoom::project_from_recording("x", media);
    auto t = track::build_render_track(p, InputLog{}, 60);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->count, 1u);
}

}  // namespace
}  // namespace kv
