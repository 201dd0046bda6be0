// The display list and the capturable windows over a fake desktop.
#include <gtest/gtest.h>

#include "monitors/sources.h"

namespace kv::mon {
namespace {

DisplayRecord display(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, double scale, std::uint32_t id,
                      bool primary) {
    DisplayRecord d;
    d.x = x, d.y = y, d.width = w, d.height = h, d.scale = scale, d.id = id, d.primary = primary;
    return d;
}

// A window that passes every filter; tests spoil one property at a time.
ReportedWindow good_window(std::uint64_t handle, capture::PixelRect frame) {
    ReportedWindow w;
    w.handle = handle;
    w.visible = true;
    w.pid = 4242;
    w.title = "Notes";
    w.frame = frame;
    w.exe_path = "/usr/bin/gedit";
    return w;
}

// left, top, width, height -> the frame's left, top, right, bottom
capture::PixelRect rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) { return {x, y, x + w, y + h}; }

constexpr std::uint32_t kOwnPid = 1000;

// The primary display (scale 1.5) right of the desktop origin, a scale-1
// display left of it and a scale-2 display below.
std::vector<DisplayRecord> desk() {
    return {display(0, 120, 2880, 1620, 1.5, 0, true), display(-1920, 0, 1920, 1080, 1, 1, false),
            display(0, 1740, 3840, 2160, 2, 2, false)};
}

TEST(Sources, DisplayNamesAndLogicalRectangles) {
    auto infos = display_infos(desk());
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "Main Display");
    EXPECT_TRUE(infos[0].is_main);
    EXPECT_EQ(infos[0].x, 0);
    EXPECT_EQ(infos[0].y, 80);
    EXPECT_EQ(infos[0].width, 1920);
    EXPECT_EQ(infos[0].height, 1080);
    EXPECT_EQ(infos[1].name, "Display 2");
    EXPECT_EQ(infos[1].id, 1u);
    EXPECT_EQ(infos[1].x, -1920);
    EXPECT_FALSE(infos[1].is_main);
    EXPECT_EQ(infos[2].name, "Display 3");
    EXPECT_EQ(infos[2].y, 870);
    EXPECT_EQ(infos[2].height, 1080);
}

TEST(Sources, DisplaysAreWrittenCompactWithDecimalPoints) {
    CaptureSources one;
    one.displays = display_infos({display(0, 0, 1920, 1080, 1, 0, true)});
    EXPECT_EQ(write_capture_sources(one),
              R"({"displays":[{"id":0,"name":"Main Display","x":0.0,"y":0.0,"width":1920.0,"height":1080.0,)"
              R"("isMain":true}],"windows":[]})");
    CaptureSources hi;
    hi.displays = display_infos({display(0, 0, 2560, 1440, 1.5, 0, true)});
    hi.windows.push_back({7, "T \"q\"", "", -10, 0.5, 120, 80});
    EXPECT_EQ(write_capture_sources(hi),
              R"({"displays":[{"id":0,"name":"Main Display","x":0.0,"y":0.0,"width":1706.6666666666667,)"
              R"("height":960.0,"isMain":true}],"windows":[{"id":7,"title":"T \"q\"","app":"","x":-10.0,"y":0.5,)"
              R"("width":120.0,"height":80.0}]})");
}

TEST(Sources, WindowFilters) {
    struct Case {
        const char* what;
        void (*spoil)(ReportedWindow&);
    } cases[] = {
        {"hidden", [](ReportedWindow& w) { w.visible = false; }},
        {"minimised", [](ReportedWindow& w) { w.minimised = true; }},
        {"tool window", [](ReportedWindow& w) { w.tool = true; }},
        {"other workspace", [](ReportedWindow& w) { w.cloaked = true; }},
        {"our own", [](ReportedWindow& w) { w.pid = kOwnPid; }},
        {"untitled", [](ReportedWindow& w) { w.title.clear(); }},
        {"no frame", [](ReportedWindow& w) { w.frame.reset(); }},
    };
    auto monitors = desk();
    for (const Case& c : cases) {
        ReportedWindow w = good_window(1, rect(100, 200, 600, 400));
        c.spoil(w);
        auto sources = build_capture_sources(monitors, {w}, kOwnPid);
        EXPECT_TRUE(sources.windows.empty()) << c.what;
    }
    // A window without a known owner is kept, with an empty app name.
    ReportedWindow orphan = good_window(2, rect(100, 200, 600, 400));
    orphan.pid.reset();
    orphan.exe_path.clear();
    auto sources = build_capture_sources(monitors, {orphan}, kOwnPid);
    ASSERT_EQ(sources.windows.size(), 1u);
    EXPECT_EQ(sources.windows[0].app, "");
}

TEST(Sources, WindowsInLogicalUnitsOfTheirMonitorInStackingOrder) {
    auto monitors = desk();
    std::vector<ReportedWindow> ws = {
        good_window(0x1a00003, rect(300, 420, 900, 600)),     // on the primary (scale 1.5)
        good_window(0x2c00007, rect(-1800, 100, 640, 480)),   // left display (scale 1)
        good_window(0x3e00001, rect(1000, 2000, 1200, 800)),  // bottom display (scale 2)
        good_window(0x500000b, rect(5000, 5000, 400, 300)),   // off every display: the nearest one
        good_window(0x600000d, rect(-500, 200, 600, 300)),    // mostly on the left display
    };
    ws[2].exe_path = "/opt/tool/Tool.EXE";
    auto s = build_capture_sources(monitors, ws, kOwnPid);
    ASSERT_EQ(s.windows.size(), 5u);
    EXPECT_EQ(s.windows[0].id, 0x1a00003u);
    EXPECT_EQ(s.windows[0].app, "gedit");
    EXPECT_EQ(s.windows[0].x, 200);
    EXPECT_EQ(s.windows[0].y, 280);
    EXPECT_EQ(s.windows[0].width, 600);
    EXPECT_EQ(s.windows[0].height, 400);
    EXPECT_EQ(s.windows[1].x, -1800);
    EXPECT_EQ(s.windows[1].width, 640);
    EXPECT_EQ(s.windows[2].app, "Tool");
    EXPECT_EQ(s.windows[2].x, 500);
    EXPECT_EQ(s.windows[2].y, 1000);
    EXPECT_EQ(s.windows[2].width, 600);
    EXPECT_EQ(s.windows[3].x, 2500);  // bottom display, scale 2
    EXPECT_EQ(s.windows[3].width, 200);
    EXPECT_EQ(s.windows[4].x, -500);  // left display, scale 1
    EXPECT_EQ(s.windows[4].width, 600);
}

TEST(Sources, SmallWindowsAreLeftOut) {
    std::vector<DisplayRecord> monitors = {display(0, 0, 2560, 1440, 2, 0, true)};
    auto size_kept = [&](int w, int h) {
        return !build_capture_sources(monitors, {good_window(1, rect(0, 0, w, h))}, kOwnPid).windows.empty();
    };
    EXPECT_TRUE(size_kept(240, 160));   // exactly 120 x 80 logical
    EXPECT_FALSE(size_kept(238, 160));  // 119 wide
    EXPECT_FALSE(size_kept(240, 158));  // 79 high
    EXPECT_TRUE(build_capture_sources({}, {}, kOwnPid).windows.empty());
    EXPECT_TRUE(build_capture_sources({}, {good_window(1, rect(0, 0, 800, 600))}, kOwnPid).windows.empty());
}

TEST(Sources, AppNames) {
    EXPECT_EQ(app_name_from_exe("/usr/bin/firefox-esr"), "firefox-esr");
    EXPECT_EQ(app_name_from_exe("/w/Tool.EXE"), "Tool");
    EXPECT_EQ(app_name_from_exe("/w/tool.exe"), "tool");
    EXPECT_EQ(app_name_from_exe("/w/tool.Exe"), "tool.Exe");
    EXPECT_EQ(app_name_from_exe(".exe"), "");
    EXPECT_EQ(app_name_from_exe(""), "");
}

TEST(Sources, TitlesAreRepairedAndClipped) {
    EXPECT_EQ(clip_title("plain"), "plain");
    EXPECT_EQ(clip_title("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(clip_title("\xC3"), "\xEF\xBF\xBD");           // cut sequence
    EXPECT_EQ(clip_title("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
    std::string long_title(600, 'x');
    EXPECT_EQ(clip_title(long_title).size(), 511u);
    // 510 units then an emoji (two units): only its high half would fit.
    std::string edge = std::string(510, 'x') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(clip_title(edge), std::string(510, 'x') + "\xEF\xBF\xBD");
    std::string fits = std::string(509, 'x') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(clip_title(fits), std::string(509, 'x') + "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kv::mon
