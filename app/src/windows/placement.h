// Where the program's windows go and which page each one loads: the pure
// arithmetic and texts behind the window operations, apart from the shell.
//
// Units: logical pixels in desktop coordinates unless a name says physical.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/display_record.h"
#include "project/json.h"

namespace kv::win {

// One display in logical units (physical pixels divided by its scale).
struct LogicalDisplay {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint32_t id = 0;
    bool primary = false;
};

struct Point {
    double x = 0, y = 0;
};

// The capture area handed to show_area_frame, logical desktop coordinates.
struct FrameRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The display list in logical units, in the order of the monitor list.
std::vector<LogicalDisplay> to_logical_displays(const std::vector<DisplayRecord>& displays);

// The recorder bar (1100 x 76): centred on the first display, 90 above its
// bottom; (170, 734) without a display.
Point recorder_position(const std::vector<LogicalDisplay>& displays);

// The menu's anchor: `left` to the right of the bar's left edge and 6 above
// its top, from the bar's scale and physical outer position.
Point menu_anchor(double scale, int outer_x, int outer_y, double left);
// The menu opens upwards from the anchor.
Point menu_position(Point anchor, double height);

// The bar's new position after a resize to w x h that keeps its bottom centre
// where it was (scale, physical outer position and size before the resize).
Point resize_bar_position(double scale, int outer_x, int outer_y, int outer_w, int outer_h, double w, double h);

// The display for the area frame: the one with display_id, else the first one
// holding the area's top-left corner, else the first one.
std::optional<LogicalDisplay> frame_display(const std::vector<LogicalDisplay>& displays, const FrameRect& rect,
                                            std::optional<std::uint32_t> display_id);
// The display for the area picker: the one with display_id (none when no
// display has it), or the first one when no id is given.
std::optional<LogicalDisplay> picker_display(const std::vector<LogicalDisplay>& displays,
                                             std::optional<std::uint32_t> display_id);

// An editor's position: 60 right and below the logical origin of the given
// display (its physical origin divided by its scale), else (60, 60).
Point editor_position(std::optional<DisplayRecord> recorder_display);

// "editor-" and the decimal form of a 64-bit hash of the path's bytes
// (h = 5381; h = h * 33 xor byte), one window per folder spelling.
std::string editor_label(std::string_view dir);

// A text value in a page URL, escaped as encodeURIComponent does so the page's
// query parser reads it back unchanged ("+" and spaces included).
std::string encode_query_value(std::string_view text);
// A number in a page URL: shortest form that reads back the same double,
// without exponent and without fraction for whole numbers ("1920", "1.5").
std::string url_number(double v);

std::string frame_page(const FrameRect& rect, const LogicalDisplay& display);

// The area frame's outline: the frame page draws it in the 3 pixels just
// outside the area (so a recording of the area never shows it). Four bands,
// relative to the display, for keeping only the outline where a screen cannot
// show the page's translucent dimming.
constexpr double kFrameOutline = 3;
std::vector<FrameRect> frame_outline(const FrameRect& rect, const LogicalDisplay& display);
// The rectangle the outline fills, as a place for a window of its own (id 0).
LogicalDisplay outline_bounds(const FrameRect& rect);
std::string area_page(const LogicalDisplay& display);
std::string editor_page(std::string_view dir);
std::string compressor_page(const std::optional<std::string>& input);

// Reads `rect` of show_area_frame: {x, y, width, height} (other keys skipped)
// or [x, y, width, height]; the message is the inner reason of the argument
// error.
Result<FrameRect> read_frame_rect(const json::Value& v);

}  // namespace kv::win
