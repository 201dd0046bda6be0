#include "track/render_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "input/caret.h"
#include "track/track_json.h"
#include "track_fixtures.h"

namespace kv {
namespace {

using project::InputLog;
using project::MouseButton;
using project::Project;
using testing::click;
using testing::key;
using testing::project_with;
using testing::slice;
using testing::zoom_region;
using track::RenderTrack;

RenderTrack build(const Project& p, const InputLog& log, double fps)
{
    auto r = track::build_render_track(p, log, fps);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r).value() : RenderTrack{};
}

// Frame index of an output time at a frame rate.
std::size_t frame_at(double t_out, double fps) { return static_cast<std::size_t>(std::llround(t_out * fps / 1000)); }

// An instant region of zoom 1 over everything: it adds nothing to the zoom
// but turns the zoom smoothing off, so the written zoom is the target.
project::ZoomRegion unsmoothed() { return zoom_region(-1e9, 1e9, 1.0, true); }

TEST(RenderTrack, OneFrameTrackIsWrittenExactly)
{
    Project p = project_with({slice(0, 0)});
    EXPECT_EQ(track::write_render_track(build(p, InputLog{}, 30)),
              R"({"fps":30.0,"durationMs":0.0,"count":1,"tSrc":[0.0],"zoom":[1.0],"cx":[0.5],"cy":[0.5],)"
              R"("mx":[0.5],"my":[0.5],"cursorKind":[0],"cursorScale":[1.0],"cursorAlpha":[1.0],)"
              R"("cursorRotation":[0.0],"clicks":[],"keys":[],"combos":[],"transKind":[0],"transP":[0.0],)"
              R"("otherTSrc":[0.0],"otherAlpha":[0.0],"layoutCur":[0],"layoutPrev":[0],"layoutMix":[1.0],)"
              R"("layoutCurIdx":[-1],"layoutPrevIdx":[-1]})");
}

TEST(RenderTrack, SmoothDampMatchesReferenceSteps)
{
    auto p = track::SmoothDamp::for_time(120, 1.0 / 60);
    EXPECT_NEAR(p.omega, 16.6667, 1e-4);
    EXPECT_NEAR(p.decay, 0.757661, 1e-6);
    double c = 0, v = 0;
    for (double want : {0.031878, 0.107033, 0.202619}) {
        track::smooth_damp(c, 1, v, p);
        EXPECT_NEAR(c, want, 1e-6);
    }
    // The zoom's fixed 140 ms smoothing, 1 toward 2 at 60 fps.
    auto z = track::SmoothDamp::for_omega(1 / 0.07, 1.0 / 60);
    c = 1, v = 0;
    for (int i = 1; i <= 30; ++i) {
        track::smooth_damp(c, 2, v, z);
        if (i == 1) {
            EXPECT_NEAR(c, 1.02395, 5e-6);
        }
        if (i == 10) {
            EXPECT_NEAR(c, 1.68652, 5e-6);
        }
        if (i == 30) {
            EXPECT_NEAR(c, 1.99351, 5e-6);
        }
    }
}

TEST(RenderTrack, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(track::round4(0.00005), 0.0001);
    EXPECT_EQ(track::round4(-0.00005), -0.0001);
    EXPECT_EQ(track::round4(1.02395216), 1.024);
    EXPECT_EQ(track::round4(2.5), 2.5);
}

TEST(RenderTrack, OutputTimeMapsToSourceTime)
{
    struct Case {
        const char* what;
        Project project;
        double fps;
        double duration;
        std::uint64_t count;
        double t_out;
        double t_src;
    };
    const Case cases[] = {
        {"double speed", project_with({slice(0, 1000, 2)}), 60, 500, 31, 250, 500},
        {"speed 0 counts as 0.001 for length", project_with({slice(100, 101, 0)}), 1, 1000, 2, 500, 100},
        {"boundary takes the later slice", project_with({slice(0, 1000), slice(5000, 6000)}), 10, 2000, 21, 1000,
         5000},
        {"1000 ms at 30 fps: last frame in the last slice", project_with({slice(0, 500), slice(2000, 2500)}), 30,
         1000, 31, 1000, 2500},
        {"slices summing to 0 ms", project_with({slice(10, 10), slice(300, 200)}), 60, 0, 1, 0, 300},
        {"no slices: one frame at 0", project_with({}), 60, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        RenderTrack t = build(c.project, InputLog{}, c.fps);
        EXPECT_EQ(t.durationMs, c.duration) << c.what;
        EXPECT_EQ(t.count, c.count) << c.what;
        ASSERT_EQ(t.tSrc.size(), t.count) << c.what;
        EXPECT_EQ(t.tSrc[frame_at(c.t_out, c.fps)], c.t_src) << c.what;
    }
}

TEST(RenderTrack, EveryListHasCountEntries)
{
    Project p = project_with({slice(0, 3000), slice(5000, 9000, 1.5)});
    p.scene.slices[1].transition = project::Transition{"dissolve", 600};
    InputLog log = testing::log_with_bounds(1000, 500);
    log.moves = {{0, 10, 10}, {2000, 900, 400}};
    log.clicks = {click(100, true), click(400, false)};
    log.keys = {key(200, "49", 0, "Space")};
    for (double fps : {1.0, 30.0, 59.94, 240.0}) {
        RenderTrack t = build(p, log, fps);
        for (std::size_t n : {t.tSrc.size(), t.zoom.size(), t.cx.size(), t.cy.size(), t.mx.size(), t.my.size(),
                              t.cursorKind.size(), t.cursorScale.size(), t.cursorAlpha.size(),
                              t.cursorRotation.size(), t.transKind.size(), t.transP.size(), t.otherTSrc.size(),
                              t.otherAlpha.size(), t.layoutCur.size(), t.layoutPrev.size(), t.layoutMix.size(),
                              t.layoutCurIdx.size(), t.layoutPrevIdx.size()})
            EXPECT_EQ(n, t.count) << fps;
        for (double r : t.cursorRotation)
            EXPECT_EQ(r, 0.0);
    }
}

TEST(RenderTrack, CursorScaleSpringsWhileTheLeftButtonIsHeld)
{
    Project p = project_with({slice(0, 5000)});
    InputLog log = testing::log_with_bounds(100, 100);
    log.clicks = {click(0, true)};
    const double at60[] = {0.9834, 0.9505, 0.9119, 0.8742, 0.8415, 0.8153, 0.7959, 0.7828, 0.78, 0.78};
    RenderTrack t60 = build(p, log, 60);
    for (std::size_t i = 0; i < std::size(at60); ++i)
        EXPECT_EQ(t60.cursorScale[i], at60[i]) << i;
    const double at30[] = {0.9505, 0.8742, 0.8153, 0.7828, 0.78, 0.78};
    RenderTrack t30 = build(p, log, 30);
    for (std::size_t i = 0; i < std::size(at30); ++i)
        EXPECT_EQ(t30.cursorScale[i], at30[i]) << i;

    // Held from 1000 to 3000: down toward 0.78, back to exactly 1 after.
    log.clicks = {click(1000, true), click(2000, true, MouseButton::Right), click(3000, false)};
    RenderTrack t = build(p, log, 60);
    EXPECT_EQ(t.cursorScale[frame_at(990, 60)], 1.0);
    EXPECT_LT(t.cursorScale[frame_at(1050, 60)], 1.0);
    EXPECT_EQ(t.cursorScale[frame_at(2900, 60)], 0.78);
    EXPECT_GT(t.cursorScale[frame_at(3050, 60)], 0.78);
    EXPECT_EQ(t.cursorScale[frame_at(4000, 60)], 1.0);

    // Other buttons change nothing.
    log.clicks = {click(1000, true, MouseButton::Right), click(1100, true, MouseButton::Other)};
    for (double s : build(p, log, 60).cursorScale)
        EXPECT_EQ(s, 1.0);
}

TEST(RenderTrack, ButtonStateReadsTheLogPrefixUpToTheFirstLaterEvent)
{
    // Out of order: the prefix read at 1500 ms stops at the click of 5000 ms,
    // so the release written after it is not seen yet.
    Project p = project_with({slice(0, 3000)});
    InputLog log = testing::log_with_bounds(100, 100);
    log.clicks = {click(1000, true), click(5000, true, MouseButton::Right), click(1200, false)};
    RenderTrack t = build(p, log, 60);
    EXPECT_EQ(t.cursorScale[frame_at(2500, 60)], 0.78);
}

TEST(RenderTrack, TypingHidesTheCursorUntilItMoves)
{
    Project p = project_with({slice(0, 4000)});
    p.config.animations.cursorSmoothMs = 0;
    InputLog log = testing::log_with_bounds(1000, 1000);
    log.moves = {{0, 500, 500}, {2000, 500, 500}, {2100, 600, 500}};
    struct Case {
        std::uint8_t mods;
        bool hides;
    };
    for (Case c : {Case{0, true}, Case{2, true}, Case{8, false}, Case{4, false}, Case{1, false}}) {
        log.keys = {key(1000, "0", c.mods)};
        RenderTrack t = build(p, log, 60);
        const std::size_t k = frame_at(1000, 60);
        if (c.hides) {
            EXPECT_EQ(t.cursorAlpha[k], track::round4(1 - 2.0 / 60)) << int(c.mods);
            EXPECT_EQ(t.cursorAlpha[k + 1], track::round4(1 - 4.0 / 60)) << int(c.mods);
            EXPECT_EQ(t.cursorAlpha[frame_at(1900, 60)], 0.0) << int(c.mods);
            // The cursor moves from 2000 ms on and fades in again.
            EXPECT_EQ(t.cursorAlpha[frame_at(2700, 60)], 1.0) << int(c.mods);
        } else {
            for (double a : t.cursorAlpha)
                EXPECT_EQ(a, 1.0) << int(c.mods);
        }
    }
}

TEST(RenderTrack, StillCursorFadesAfterTheConfiguredTime)
{
    Project p = project_with({slice(0, 4000)});
    p.config.cursor.hideNotMovingAfterMs = 2000.0;
    InputLog log = testing::log_with_bounds(100, 100);
    log.moves = {{0, 50, 50}};
    RenderTrack t = build(p, log, 10);
    EXPECT_EQ(t.cursorAlpha[20], 1.0);  // tOut 2000: not yet past
    EXPECT_EQ(t.cursorAlpha[21], 0.8);  // first frame after 2000
    EXPECT_EQ(t.cursorAlpha[25], 0.0);

    // Hidden from the start: fades out over the first 0.5 s.
    p.config.cursor.hideNotMovingAfterMs.reset();
    p.config.cursor.hide = true;
    t = build(p, log, 10);
    EXPECT_EQ(t.cursorAlpha[0], 0.8);
    EXPECT_EQ(t.cursorAlpha[4], 0.0);
}

TEST(RenderTrack, ZoomTakesTheStrongestRegionInLogSpace)
{
    Project p = project_with({slice(0, 10000)});
    p.scene.zooms = {unsmoothed(), zoom_region(1000, 9000, 4)};
    p.scene.zooms[1].easeInMs = 1000.0;
    RenderTrack t = build(p, InputLog{}, 10);
    EXPECT_EQ(t.zoom[15], 2.0);  // halfway through the ease-in of a zoom 4
    EXPECT_EQ(t.zoom[30], 4.0);

    // Overlap of 2 and 3 settles at 3; a disabled region counts for nothing.
    p.scene.zooms = {zoom_region(0, 10000, 2), zoom_region(2000, 10000, 3), zoom_region(0, 10000, 8)};
    p.scene.zooms[2].isDisabled = true;
    t = build(p, InputLog{}, 60);
    EXPECT_EQ(t.zoom[frame_at(8000, 60)], 3.0);

    // An ease-in of 1 ms is full weight within 1 ms (frames 1 ms apart).
    p = project_with({slice(999, 1010)});
    p.scene.zooms = {unsmoothed(), zoom_region(1000, 9000, 2.5)};
    p.scene.zooms[1].easeInMs = 1.0;
    t = build(p, InputLog{}, 1000);
    EXPECT_EQ(t.zoom[1], 1.0);
    EXPECT_EQ(t.zoom[2], 2.5);
}

TEST(RenderTrack, InstantRegionSkipsTheSmoothing)
{
    Project p = project_with({slice(0, 4000)});
    p.scene.zooms = {zoom_region(1000, 3000, 3, true)};
    RenderTrack t = build(p, InputLog{}, 60);
    const std::size_t k = frame_at(1000, 60);
    EXPECT_EQ(t.zoom[k - 1], 1.0);
    EXPECT_EQ(t.zoom[k], 3.0);
    // Leaving it, the zoom eases back down.
    const std::size_t e = frame_at(3000, 60);
    EXPECT_GT(t.zoom[e], 1.0);
    EXPECT_LT(t.zoom[e], 3.0);
}

TEST(RenderTrack, ViewCentreStaysInsideTheCrop)
{
    Project p = project_with({slice(0, 4000)});
    p.config.crop = {0.1, 0.2, 0.6, 0.5};
    InputLog log = testing::log_with_bounds(1000, 1000);
    log.moves = {{0, 0, 0}, {1000, 1000, 1000}, {2000, 20, 980}, {3000, 990, 10}};

    // Zoom 1: the crop's centre whatever the cursor does.
    RenderTrack t = build(p, log, 30);
    for (std::size_t i = 0; i < t.count; ++i) {
        EXPECT_EQ(t.cx[i], 0.4);
        EXPECT_EQ(t.cy[i], 0.45);
    }

    // Zoomed, in both follow modes: the view lies in the crop.
    p.scene.zooms = {zoom_region(0, 4000, 2.5)};
    for (const char* follow : {"center", "edge"}) {
        p.config.animations.follow = follow;
        t = build(p, log, 30);
        for (std::size_t i = 0; i < t.count; ++i) {
            double half_w = 0.6 / t.zoom[i] / 2, half_h = 0.5 / t.zoom[i] / 2;
            EXPECT_GE(t.cx[i], 0.1 + half_w - 1e-4) << follow << i;
            EXPECT_LE(t.cx[i], 0.7 - half_w + 1e-4) << follow << i;
            EXPECT_GE(t.cy[i], 0.2 + half_h - 1e-4) << follow << i;
            EXPECT_LE(t.cy[i], 0.7 - half_h + 1e-4) << follow << i;
        }
    }
}

TEST(RenderTrack, ManualRegionPullsTheViewToItsPoint)
{
    Project p = project_with({slice(0, 4000)});
    p.scene.zooms = {zoom_region(0, 4000, 2, true)};
    p.scene.zooms[0].kind = project::ZoomKind::Manual;
    p.scene.zooms[0].manualTargetPoint = {0.3, 0.9};
    InputLog log = testing::log_with_bounds(100, 100);
    log.moves = {{0, 50, 50}};
    RenderTrack t = build(p, log, 30);
    EXPECT_EQ(t.cx[10], 0.3);
    EXPECT_EQ(t.cy[10], 0.75);  // clamped: the half view is 0.25
}

TEST(RenderTrack, EdgeFollowKeepsAViewAtRestWhileTheTargetIsInTheDeadZone)
{
    Project p = project_with({slice(0, 4000)});
    p.config.animations.follow = "edge";
    p.scene.zooms = {zoom_region(0, 4000, 2, true)};
    InputLog log = testing::log_with_bounds(1000, 1000);
    // Half view 0.25, dead zone 0.15: a move of 0.1 stays inside it.
    log.moves = {{0, 500, 500}, {1000, 500, 500}, {1100, 600, 580}};
    RenderTrack t = build(p, log, 30);
    for (std::size_t i = 0; i < t.count; ++i) {
        EXPECT_EQ(t.cx[i], 0.5) << i;
        EXPECT_EQ(t.cy[i], 0.5) << i;
    }
    // Out of it, the view follows.
    log.moves.push_back({2000, 900, 500});
    t = build(p, log, 30);
    EXPECT_GT(t.cx[frame_at(3500, 30)], 0.55);
}

TEST(RenderTrack, TypingFollowsTheCaret)
{
    Project p = project_with({slice(10000, 14000)});
    p.scene.zooms = {zoom_region(0, 20000, 4, true)};
    InputLog log = testing::log_with_bounds(1000, 1000);
    log.moves = {{0, 500, 500}};
    log.carets = {{8000, 199, 699, 2, 2}};  // centre (200, 700)
    const double fps = 30;

    log.keys = {key(8600)};  // 1400 ms before the first frame: follow the caret
    RenderTrack t = build(p, log, fps);
    EXPECT_EQ(t.cx[0], 0.2);
    EXPECT_EQ(t.cy[0], 0.7);
    // Second frame: one step toward the caret with the typing smoothing.
    double c = 0.2, v = 0;
    track::smooth_damp(c, 0.2, v, track::SmoothDamp::for_time(p.config.animations.typingSmoothMs, 1 / fps));
    EXPECT_EQ(t.cx[1], track::round4(c));

    log.keys = {key(8400)};  // 1600 ms before: the cursor
    t = build(p, log, fps);
    EXPECT_EQ(t.cx[0], 0.5);
    EXPECT_EQ(t.cy[0], 0.5);

    log.keys = {key(10800)};  // 800 ms after: the caret again
    t = build(p, log, fps);
    EXPECT_EQ(t.cx[0], 0.2);
}

TEST(RenderTrack, WithoutCaretsTypingLeavesTheFollowTargetAlone)
{
    Project p = project_with({slice(0, 5000)});
    p.scene.zooms = {zoom_region(0, 5000, 3)};
    InputLog log = testing::log_with_bounds(1000, 1000);
    log.moves = {{0, 100, 100}, {2000, 900, 700}, {4000, 300, 200}};
    RenderTrack without = build(p, log, 60);
    for (double t = 100; t < 5000; t += 250)
        log.keys.push_back(key(t, "0", 8));  // Ctrl: no hiding either
    RenderTrack with = build(p, log, 60);
    EXPECT_EQ(with.cx, without.cx);
    EXPECT_EQ(with.cy, without.cy);
}

TEST(RenderTrack, CursorFollowsTheLogAheadOfTime)
{
    Project p = project_with({slice(0, 2000)});
    p.config.animations.cursorSmoothMs = 100;
    InputLog log = testing::log_with_bounds(200, 100);
    log.moves = {{0, 0, 0, project::CursorKind::Arrow}, {1000, 200, 100, project::CursorKind::IBeam}};
    RenderTrack t = build(p, log, 10);
    // First frame: the path 100 ms ahead, unsmoothed.
    EXPECT_EQ(t.mx[0], 0.1);
    EXPECT_EQ(t.my[0], 0.1);
    EXPECT_EQ(t.cursorKind[0], 0);
    EXPECT_EQ(t.cursorKind[9], 1);  // 900 + 100 ms reaches the second move
    // A slice with smoothing off shows the path itself.
    p.scene.slices[0].disableSmoothMouse = true;
    t = build(p, log, 10);
    EXPECT_EQ(t.mx[5], 0.5);
    EXPECT_EQ(t.cursorKind[9], 0);

    // No moves: the centre of the recording, arrow.
    t = build(p, InputLog{}, 10);
    EXPECT_EQ(t.mx[3], 0.5);
    EXPECT_EQ(t.my[3], 0.5);
}

TEST(RenderTrack, TransitionsAroundCuts)
{
    Project p = project_with({slice(0, 2000), slice(5000, 7000)});
    p.scene.slices[0].transition = project::Transition{"flash", 4000};  // never shows
    p.scene.slices[1].transition = project::Transition{"fade", 400};
    RenderTrack t = build(p, InputLog{}, 10);
    EXPECT_EQ(t.transKind[18], 0);
    EXPECT_EQ(t.transKind[19], 1);
    EXPECT_EQ(t.transP[19], 0.5);
    EXPECT_EQ(t.transP[20], -1.0);
    EXPECT_EQ(t.transP[21], -0.5);
    EXPECT_EQ(t.transKind[22], 0);
    EXPECT_EQ(t.transP[22], 0.0);
    EXPECT_EQ(t.otherTSrc[19], t.tSrc[19]);
    EXPECT_EQ(t.otherAlpha[19], 0.0);

    // An unknown kind gives 0 with the progress filled.
    p.scene.slices[1].transition = project::Transition{"wipe", 400};
    t = build(p, InputLog{}, 10);
    EXPECT_EQ(t.transKind[19], 0);
    EXPECT_EQ(t.transP[19], 0.5);

    // Overlapping windows: the earlier cut wins.
    p = project_with({slice(0, 2000), slice(2000, 2200), slice(3000, 5000)});
    p.scene.slices[1].transition = project::Transition{"blur", 1000};
    p.scene.slices[2].transition = project::Transition{"slide", 1000};
    t = build(p, InputLog{}, 10);
    EXPECT_EQ(t.transKind[21], 3);
    EXPECT_EQ(t.transKind[24], 3);
    EXPECT_EQ(t.transKind[26], 4);
}

TEST(RenderTrack, DissolveBlendsTheNeighbouringClips)
{
    Project p = project_with({slice(0, 5000), slice(8000, 12000)});
    p.media.durationMs = 12000;
    p.scene.slices[1].transition = project::Transition{"dissolve", 1000};
    RenderTrack t = build(p, InputLog{}, 4);  // frames every 250 ms
    EXPECT_EQ(t.transKind[18], 0);  // 4500: at the window's edge
    EXPECT_EQ(t.otherAlpha[18], 0.0);
    EXPECT_EQ(t.transKind[19], 6);
    EXPECT_EQ(t.otherAlpha[19], 0.1563);  // 0.15625 written to 4 decimals
    EXPECT_EQ(t.otherTSrc[19], 7750.0);   // the clip after the cut, run backwards
    EXPECT_EQ(t.otherAlpha[20], 0.5);     // at the cut
    EXPECT_EQ(t.otherTSrc[20], 5000.0);   // from here the clip before it
    EXPECT_EQ(t.otherTSrc[21], 5250.0);
    EXPECT_EQ(t.otherAlpha[22], 0.0);

    // Partners never leave the recording.
    p = project_with({slice(0, 5000), slice(100, 4000)});
    p.media.durationMs = 5100;
    p.scene.slices[1].transition = project::Transition{"dissolve", 2000};
    t = build(p, InputLog{}, 8);
    for (std::size_t i = 0; i < t.count; ++i) {
        EXPECT_GE(t.otherTSrc[i], 0.0);
        EXPECT_LE(t.otherTSrc[i], 5100.0);
    }
}

TEST(RenderTrack, CameraLayoutChangesBlendOverHalfASecond)
{
    Project p = project_with({slice(0, 5000)});
    project::CameraLayoutRegion a = project::default_camera_layout_region();
    a.sourceStartMs = 1000;
    a.sourceEndMs = 4000;
    a.layout = "side-right";
    project::CameraLayoutRegion b = a;
    b.sourceStartMs = 3000;
    b.layout = "large";
    p.scene.cameraLayouts = {a, b};
    RenderTrack t = build(p, InputLog{}, 60);
    const std::size_t k = frame_at(1000, 60);
    EXPECT_EQ(t.layoutCurIdx[k - 1], -1);
    EXPECT_EQ(t.layoutMix[k - 1], 1.0);
    EXPECT_EQ(t.layoutCur[k], 4);
    EXPECT_EQ(t.layoutCurIdx[k], 0);
    EXPECT_EQ(t.layoutPrev[k], 0);
    EXPECT_EQ(t.layoutPrevIdx[k], -1);
    EXPECT_EQ(t.layoutMix[k], 0.0);
    EXPECT_EQ(t.layoutMix[k + 29], 0.9667);
    EXPECT_EQ(t.layoutMix[k + 30], 1.0);
    // Overlap: the later region in the list wins.
    const std::size_t o = frame_at(3500, 60);
    EXPECT_EQ(t.layoutCur[o], 2);
    EXPECT_EQ(t.layoutCurIdx[o], 1);
    EXPECT_EQ(t.layoutPrevIdx[o], 0);
    // Leaving both: back to none.
    EXPECT_EQ(t.layoutCurIdx[frame_at(4500, 60)], -1);
}

TEST(RenderTrack, MarksArePlacedInTheFirstClipThatShowsThem)
{
    Project p = project_with({slice(0, 1000), slice(2000, 3000, 2), slice(500, 1000), slice(5000, 6000, 0)});
    InputLog log = testing::log_with_bounds(200, 100);
    log.bounds.x = 100;
    log.clicks = {click(1000, true, MouseButton::Left, 150, 50),   // the exact end of clip 0
                  click(1500, true),                               // cut away
                  click(2500, true, MouseButton::Right, 300, 100),  // clip 1 at double speed
                  click(2600, false),                              // release: no mark
                  click(700, true)};                               // clips 0 and 2: the earlier
    log.keys = {key(2200, "76", 4, "Enter"), key(2300, "0"), key(2400, "49", 0, "", false), key(5500, "51")};
    RenderTrack t = build(p, log, 30);
    ASSERT_EQ(t.clicks.size(), 3u);
    EXPECT_EQ(t.clicks[0], (track::ClickMark{1000, 0.25, 0.5}));
    EXPECT_EQ(t.clicks[1], (track::ClickMark{1250, 1, 1}));
    EXPECT_EQ(t.clicks[2], (track::ClickMark{700, -0.5, 0}));
    ASSERT_EQ(t.keys.size(), 3u);
    EXPECT_EQ(t.keys[0], (track::KeyMark{1100, 2}));
    EXPECT_EQ(t.keys[1], (track::KeyMark{1150, 0}));
    // A clip at speed 0 counts as 0.001: 500 ms of source last 500,000 ms.
    EXPECT_EQ(t.keys[2], (track::KeyMark{1500 + 500 + 500000, 3}));
    ASSERT_EQ(t.combos.size(), 1u);
    EXPECT_EQ(t.combos[0], (track::ComboMark{1100, "Enter", 4}));
}

TEST(RenderTrack, KeyKindsFollowTheKeyCodes)
{
    const std::pair<const char*, int> cases[] = {{"49", 1}, {"36", 2}, {"76", 2}, {"51", 3},  {"117", 3},
                                                 {"48", 4}, {"0", 0},  {"53", 0}, {"123", 0}, {"", 0}};
    for (auto [code, kind] : cases)
        EXPECT_EQ(track::key_kind_number(code), kind) << code;
}

TEST(RenderTrack, ComboLabelsAreEscaped)
{
    Project p = project_with({slice(0, 1000)});
    InputLog log;
    log.keys = {key(0, "0", 8, "\"\\\n\x01/é")};
    std::string json = track::write_render_track(build(p, log, 1));
    EXPECT_NE(json.find(R"("combos":[{"tOutMs":0.0,"label":"\"\\\n\u0001/é","mods":8}])"), std::string::npos)
        << json;
}

TEST(RenderTrack, RoundedNumbersUseTheRecordLayout)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mag(-12, 11);
    for (int i = 0; i < 200000; ++i) {
        double v = std::pow(10.0, mag(rng)) * (rng() & 1 ? -1 : 1);
        for (double x : {track::round4(v), v}) {
            std::string want;
            json::append_double(want, x);
            char buf[track::kMaxRoundedChars];
            std::string got(buf, track::put_rounded_double(buf, x));
            ASSERT_EQ(got, want) << x;
        }
    }
    for (double x : {0.0, -0.0, 1.0, 0.0001, -0.0001, 99999999999.9999, 1e11, 1e15, 1e16, 123.45}) {
        std::string want;
        json::append_double(want, x);
        char buf[track::kMaxRoundedChars];
        EXPECT_EQ(std::string(buf, track::put_rounded_double(buf, x)), want);
    }
}

TEST(RenderTrack, RefusesTracksBeyondTheFrameLimit)
{
    // An hour slowed to speed 0 lasts 1000 hours.
    Project p = project_with({slice(0, 3600000, 0)});
    auto r = track::build_render_track(p, InputLog{}, 60);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("too long"), std::string::npos);
    // Lengths beyond the double range.
    p = project_with({slice(-1.7e308, 1.7e308)});
    EXPECT_FALSE(track::build_render_track(p, InputLog{}, 60).ok());
    // A long but real edit is fine at a low rate.
    p = project_with({slice(0, 36000000)});
    EXPECT_TRUE(track::build_render_track(p, InputLog{}, 1).ok());
}

TEST(RenderTrack, NumbersTooLargeGiveAnErrorInsteadOfInfinity)
{
    Project p = project_with({slice(0, 1000)});
    InputLog log;
    log.bounds = {-1.7e308, 0, 1, 1};
    log.moves = {{0, 1.7e308, 0}};
    auto r = track::build_render_track(p, log, 30);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("too large"), std::string::npos);
}

TEST(RenderTrack, OutOfOrderLogsStayInBoundsAndFinite)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> t(-2000, 12000), xy(-500, 2500);
    Project p = project_with({slice(0, 6000), slice(3000, 9000, 1.7), slice(100, 200, 0.001)});
    p.scene.slices[1].transition = project::Transition{"dissolve", 700};
    p.scene.zooms = {zoom_region(500, 4000, 2), zoom_region(3000, 9000, 3)};
    p.scene.zooms[1].kind = project::ZoomKind::Manual;
    for (int round = 0; round < 5; ++round) {
        InputLog log = testing::log_with_bounds(1920, 1080);
        for (int i = 0; i < 300; ++i) {
            log.moves.push_back({t(rng), xy(rng), xy(rng), static_cast<project::CursorKind>(rng() % 9)});
            log.clicks.push_back({t(rng), xy(rng), xy(rng), static_cast<MouseButton>(rng() % 3), (rng() & 1) != 0});
            log.keys.push_back(key(t(rng), std::to_string(rng() % 130), static_cast<std::uint8_t>(rng() % 16),
                                   rng() & 1 ? "K" : ""));
            log.carets.push_back({t(rng), xy(rng), xy(rng), double(rng() % 300), double(rng() % 100)});
        }
        RenderTrack tr = build(p, log, 60);
        for (std::size_t i = 0; i < tr.count; ++i) {
            ASSERT_GE(tr.zoom[i], 1.0);
            ASSERT_GE(tr.cursorAlpha[i], 0.0);
            ASSERT_LE(tr.cursorAlpha[i], 1.0);
            ASSERT_LE(tr.cursorKind[i], 8);
            ASSERT_TRUE(std::isfinite(tr.mx[i]) && std::isfinite(tr.cx[i]) && std::isfinite(tr.otherTSrc[i]));
        }
        EXPECT_EQ(track::write_render_track(tr), track::write_render_track(build(p, log, 60)));
    }
}


// A minute of a busy take with every feature of the track in play: clips
// sped up and slowed down, hiding the cursor and with raw mouse, every kind of
// transition, automatic, manual, instant and disabled zoom regions with their
// own easing, overlapping camera layouts, a crop, a still-cursor timeout,
// typing with carets. Deterministic.
struct RichTake {
    Project project;
    InputLog log;
};

RichTake rich_take()
{
    struct Rng {
        std::uint64_t s = 0x9E3779B97F4A7C15ULL;
        double unit()
        {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            return static_cast<double>(s >> 11) * 0x1.0p-53;
        }
    } r;
    constexpr double kLen = 60000;
    RichTake t;
    InputLog& l = t.log;
    l.bounds = {-100, 50, 1536, 864};
    double x = 700, y = 400;
    for (int i = 0; i < 6000; ++i) {
        const bool moving = i % 500 < 200;
        x = std::clamp(x + (moving ? (r.unit() - 0.5) * 30 : 0), -100.0, 1435.0);
        y = std::clamp(y + (moving ? (r.unit() - 0.5) * 30 : 0), 50.0, 913.0);
        l.moves.push_back({kLen * i / 6000, x, y, static_cast<project::CursorKind>(i / 700 % 4)});
    }
    for (int i = 0; i < 40; ++i) {
        const double at = kLen * i / 40 + r.unit() * 500;
        const double cx = r.unit() * 1536 - 100, cy = r.unit() * 864 + 50;
        const MouseButton b = i % 7 == 0 ? MouseButton::Right : MouseButton::Left;
        l.clicks.push_back(click(at, true, b, cx, cy));
        l.clicks.push_back(click(at + 60 + r.unit() * 400, false, b, cx, cy));
    }
    for (int burst = 0; burst < 12; ++burst) {
        const double t0 = kLen * burst / 12 + 1500;
        for (int k = 0; k < 15; ++k) {
            const bool shortcut = k == 14 && burst % 3 == 0;
            const char* code = k % 5 == 4 ? "49" : k % 7 == 6 ? "36" : k % 9 == 8 ? "51" : "0";
            l.keys.push_back(key(t0 + 140 * k, shortcut ? "1" : code, shortcut ? 8 : (k == 3 ? 2 : 0),
                                 shortcut ? "Ctrl+S" : "", true));
            l.keys.push_back(key(t0 + 140 * k + 60, shortcut ? "1" : code, 0, "", false));
        }
        for (int c = 0; c < 4; ++c) {
            const bool wide = c % 2 == 0;
            l.carets.push_back({t0 + 500 * c + 100, r.unit() * 1400 - 100, r.unit() * 800 + 50, wide ? 300.0 : 1.5,
                                wide ? 22.0 : 17.0});
        }
    }
    input::caret_follow_targets(l);

    Project& p = t.project;
    p = project::default_project();
    p.media.durationMs = kLen;
    const char* kinds[] = {"fade", "dissolve", "slide", "zoom", "blur", "flash", "wipe"};
    for (int i = 0; i < 14; ++i) {
        project::Slice s = slice(kLen * i / 14 + 200, kLen * (i + 1) / 14, i % 4 == 1 ? 2.0 : i % 5 == 2 ? 0.5 : 1.0);
        s.id = "s" + std::to_string(i);
        s.hideCursor = i == 5;
        s.disableSmoothMouse = i == 8;
        if (i % 2 == 1)
            s.transition = project::Transition{kinds[i / 2 % 7], 300 + 150.0 * (i % 4)};
        p.scene.slices.push_back(s);
    }
    // A clip taken from earlier in the recording again, after a dissolve.
    p.scene.slices.push_back(slice(3000, 9000));
    p.scene.slices.back().transition = project::Transition{"dissolve", 800};
    for (int i = 0; i < 16; ++i) {
        project::ZoomRegion z = zoom_region(kLen * i / 16 + r.unit() * 1000, 0, 1.3 + r.unit() * 2.5, i % 6 == 5);
        z.sourceEndMs = z.sourceStartMs + 2000 + r.unit() * 4000;
        z.kind = i % 4 == 0 ? project::ZoomKind::Manual : project::ZoomKind::FollowCursor;
        z.manualTargetPoint = {r.unit(), r.unit()};
        z.isDisabled = i == 9;
        if (i % 3 == 0)
            z.easeInMs = 200 + 100.0 * i;
        if (i % 3 == 1)
            z.easeOutMs = 50.0 * i;
        p.scene.zooms.push_back(z);
    }
    const char* layouts[] = {"bubble", "large", "side-right", "hidden", "camera", "side-left", "odd"};
    for (int i = 0; i < 9; ++i) {
        project::CameraLayoutRegion c = project::default_camera_layout_region();
        c.id = "c" + std::to_string(i);
        c.sourceStartMs = kLen * i / 9 - 1000;
        c.sourceEndMs = c.sourceStartMs + 9000;
        c.layout = layouts[i % 7];
        p.scene.cameraLayouts.push_back(c);
    }
    p.config.crop = {0.05, 0.1, 0.8, 0.75};
    p.config.cursor.hideNotMovingAfterMs = 2500.0;
    return t;
}

// 64-bit FNV-1a.
std::uint64_t fingerprint(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// The exact text of the track for the rich take, under both follow modes and
// three frame rates, pinned by its length and fingerprint: any change to the
// computation that moves one number in the last place shows here.
TEST(RenderTrack, RichTakeGivesTheSameBytes)
{
    RichTake t = rich_take();
    struct Case {
        const char* follow;
        double fps;
        std::size_t length;
        std::uint64_t fingerprint;
    };
    const Case cases[] = {
        {"center", 30, 193109, 0x30d83cdd07a3f2a6},
        {"edge", 60, 379044, 0xc6452d6c66f900fd},
        {"center", 24, 155962, 0xb2cc0d32061c39c1},
    };
    for (const Case& c : cases) {
        t.project.config.animations.follow = c.follow;
        const RenderTrack tr = build(t.project, t.log, c.fps);
        const std::string text = track::write_render_track(tr);
        EXPECT_EQ(text.size(), c.length) << c.follow << " " << c.fps;
        EXPECT_EQ(fingerprint(text), c.fingerprint) << c.follow << " " << c.fps << " 0x" << std::hex << fingerprint(text);
    }
}

}  // namespace
}  // namespace kv
