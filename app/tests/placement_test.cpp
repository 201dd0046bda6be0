// Window placement arithmetic, page URLs, the editor label and the FrameRect
// reader.
#include <gtest/gtest.h>

#include "windows/placement.h"

namespace kv::win {
namespace {

LogicalDisplay display(double x, double y, double w, double h, std::uint32_t id) { return {x, y, w, h, id, id == 0}; }

TEST(Placement, RecorderBarCentredNearTheBottomOfTheFirstDisplay) {
    Point none = recorder_position({});
    EXPECT_EQ(none.x, 170);
    EXPECT_EQ(none.y, 734);
    Point p = recorder_position({display(0, 0, 1920, 1080, 0)});
    EXPECT_EQ(p.x, 410);
    EXPECT_EQ(p.y, 914);
    // A primary display away from the desktop origin keeps the bar on it.
    Point right = recorder_position({display(1280, 200, 1920, 1080, 0), display(0, 0, 1280, 1024, 1)});
    EXPECT_EQ(right.x, 1280 + 410);
    EXPECT_EQ(right.y, 200 + 914);
}

TEST(Placement, LogicalDisplaysDivideByTheirOwnScale) {
    std::vector<DisplayRecord> monitors(2);
    monitors[0] = {0, 2560, 0, 3840, 2160, 2.0, 0, true};
    monitors[1] = {0, -1920, 0, 2880, 1620, 1.5, 1, false};
    auto l = to_logical_displays(monitors);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].x, 1280);
    EXPECT_EQ(l[0].width, 1920);
    EXPECT_EQ(l[0].height, 1080);
    EXPECT_TRUE(l[0].primary);
    EXPECT_EQ(l[1].x, -1280);
    EXPECT_EQ(l[1].width, 1920);
    EXPECT_EQ(l[1].id, 1u);
}

TEST(Placement, ResizeBarKeepsTheBottomCentre) {
    Point p = resize_bar_position(2, 100, 200, 2200, 152, 1000, 60);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 116);
}

TEST(Placement, MenuOpensUpwardsFromItsAnchor) {
    Point anchor = menu_anchor(1.5, 300, 900, 40);
    EXPECT_EQ(anchor.x, 240);
    EXPECT_EQ(anchor.y, 594);
    Point at = menu_position(anchor, 120);
    EXPECT_EQ(at.x, 240);
    EXPECT_EQ(at.y, 474);
}

TEST(Placement, AreaFrameDisplay) {
    std::vector<LogicalDisplay> ds = {display(0, 0, 1920, 1080, 0), display(1920, 0, 1280, 1024, 1)};
    FrameRect rect{2000, 100, 640, 480};
    auto d = frame_display(ds, rect, std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 1u);
    EXPECT_EQ(frame_page(rect, *d), "frame.html?x=80&y=100&w=640&h=480");
    // A known id wins over the corner; an unknown id falls back to the corner.
    EXPECT_EQ(frame_display(ds, rect, 0u)->id, 0u);
    EXPECT_EQ(frame_display(ds, rect, 7u)->id, 1u);
    // A corner on no display: the first display.
    EXPECT_EQ(frame_display(ds, {-50, -50, 10, 10}, std::nullopt)->id, 0u);
    // The right and bottom edges belong to the next display.
    EXPECT_EQ(frame_display(ds, {1920, 0, 10, 10}, std::nullopt)->id, 1u);
    EXPECT_FALSE(frame_display({}, rect, std::nullopt));
    EXPECT_EQ(frame_page({10.5, 20.25, 30, 40}, display(-1280, 0, 1280, 1024, 1)),
              "frame.html?x=1290.5&y=20.25&w=30&h=40");
}

TEST(Placement, AreaFrameOutlineLiesJustOutsideTheArea) {
    // Relative to the display at (1920, 0); 3 pixels wide on every side.
    auto bands = frame_outline({2000, 100, 640, 480}, display(1920, 0, 1280, 1024, 1));
    ASSERT_EQ(bands.size(), 4u);
    auto same = [](const FrameRect& a, const FrameRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    EXPECT_TRUE(same(bands[0], {77, 97, 646, 3}));
    EXPECT_TRUE(same(bands[1], {77, 580, 646, 3}));
    EXPECT_TRUE(same(bands[2], {77, 100, 3, 480}));
    EXPECT_TRUE(same(bands[3], {720, 100, 3, 480}));
    // A window of the outline's own: the outline fills it, up to its edges.
    const FrameRect area{2000, 100, 640, 480};
    LogicalDisplay own = outline_bounds(area);
    EXPECT_TRUE(same({own.x, own.y, own.width, own.height}, {1997, 97, 646, 486}));
    EXPECT_EQ(frame_page(area, own), "frame.html?x=3&y=3&w=640&h=480");
    auto ring = frame_outline(area, own);
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_TRUE(same(ring[0], {0, 0, 646, 3}));
    EXPECT_TRUE(same(ring[1], {0, 483, 646, 3}));
    EXPECT_TRUE(same(ring[2], {0, 3, 3, 480}));
    EXPECT_TRUE(same(ring[3], {643, 3, 3, 480}));
}

TEST(Placement, AreaPickerDisplay) {
    std::vector<LogicalDisplay> ds = {display(0, 0, 1920, 1080, 0), display(-1280, -200, 1280, 1024, 1)};
    EXPECT_EQ(picker_display(ds, std::nullopt)->id, 0u);
    auto d = picker_display(ds, 1u);
    ASSERT_TRUE(d);
    EXPECT_EQ(area_page(*d), "area.html?x=-1280&y=-200");
    EXPECT_FALSE(picker_display(ds, 2u));
    EXPECT_FALSE(picker_display({}, std::nullopt));
}

TEST(Placement, EditorPosition) {
    Point none = editor_position(std::nullopt);
    EXPECT_EQ(none.x, 60);
    EXPECT_EQ(none.y, 60);
    DisplayRecord m;
    m.x = 3840;
    m.y = 400;
    m.scale = 2;
    Point p = editor_position(m);
    EXPECT_EQ(p.x, 1980);
    EXPECT_EQ(p.y, 260);
}

TEST(Placement, EditorLabelHashesThePathBytes) {
    EXPECT_EQ(editor_label(""), "editor-5381");
    EXPECT_EQ(editor_label("abc"), "editor-193409669");
    // Wraps modulo 2^64 and never prints a sign.
    std::string long_path(200, 'z');
    std::string label = editor_label(long_path);
    EXPECT_EQ(label.rfind("editor-", 0), 0u);
    EXPECT_EQ(label.find('-', 7), std::string::npos);
    EXPECT_NE(editor_label("/p/A.kestrelvane"), editor_label("/p/a.kestrelvane"));
}

TEST(Placement, QueryValuesSurviveTheQueryParser) {
    EXPECT_EQ(encode_query_value("a b&c#d%e"), "a%20b%26c%23d%25e");
    EXPECT_EQ(encode_query_value("100%"), "100%25");
    // "+" would read back as a space; "=" and "?" would split the query.
    EXPECT_EQ(encode_query_value("/home/me/C++ Notes.kestrelvane"), "%2Fhome%2Fme%2FC%2B%2B%20Notes.kestrelvane");
    EXPECT_EQ(encode_query_value("a=b?c"), "a%3Db%3Fc");
    EXPECT_EQ(encode_query_value("é"), "%C3%A9");
    EXPECT_EQ(editor_page("/x/R 1+2"), "editor.html?dir=%2Fx%2FR%201%2B2");
    EXPECT_EQ(compressor_page(std::nullopt), "compress.html");
    EXPECT_EQ(compressor_page("/v/a b.mp4"), "compress.html?input=%2Fv%2Fa%20b.mp4");
}

TEST(Placement, UrlNumbers) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{1920, "1920"}, {-1280, "-1280"}, {1.5, "1.5"}, {0, "0"}, {0.1, "0.1"},
                 {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1706.6666666666667, "1706.6666666666667"}};
    for (const Case& c : cases) EXPECT_EQ(url_number(c.v), c.text) << c.v;
}

TEST(Placement, FrameRectReader) {
    auto parse = [](const char* text) { return read_frame_rect(*json::parse(text)); };
    auto obj = parse(R"({"y":20,"x":10.5,"extra":"skipped","width":30,"height":40})");
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(obj->x, 10.5);
    EXPECT_EQ(obj->y, 20);
    EXPECT_EQ(obj->width, 30);
    EXPECT_EQ(obj->height, 40);
    auto arr = parse("[10,20,30,40]");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->x, 10);
    EXPECT_EQ(arr->height, 40);

    struct Case {
        const char* text;
        const char* message;
    } failures[] = {
        {"[1,2,3]", "invalid length 3, expected struct FrameRect with 4 elements"},
        {"[]", "invalid length 0, expected struct FrameRect with 4 elements"},
        {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {R"([1,"2",3,4])", R"(invalid type: string "2", expected f64)"},
        {R"([1,"2"])", R"(invalid type: string "2", expected f64)"},
        {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
        {R"({"height":1,"width":2})", "missing field `x`"},
        {R"({"x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected f64"},
        {"null", "invalid type: null, expected struct FrameRect"},
        {"7", "invalid type: integer `7`, expected struct FrameRect"},
        {R"("r")", R"(invalid type: string "r", expected struct FrameRect)"},
    };
    for (const Case& c : failures) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace kv::win
