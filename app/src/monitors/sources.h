// What the recorder bar may record: the display list and the capturable
// windows, decided from a plain description of the desktop (what the X server
// reported), so the ordering, naming, filtering and units are testable
// without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/monitors.h"

namespace kv::mon {

// One display as the system reports it.
struct ReportedMonitor {
    std::string name;
    PixelRect rect;
    std::optional<double> dpi;  // effective horizontal DPI; none when it cannot be queried
    bool primary = false;
};

// One top-level window as the system reports it, topmost first.
struct ReportedWindow {
    std::uint64_t handle = 0;         // X window id
    bool visible = false;             // mapped and viewable
    bool minimised = false;           // _NET_WM_STATE_HIDDEN or iconic
    bool tool = false;                // a utility, dock, menu, splash ... window, or override-redirect
    bool cloaked = false;             // on another workspace
    std::optional<std::uint32_t> pid; // owner process (_NET_WM_PID)
    std::string title;                // as read; invalid UTF-8 is repaired
    std::optional<PixelRect> bounds;  // visible frame, physical; none when it cannot be read
    std::string exe_path;             // the owner's executable, empty when unknown
};

// 96 when the DPI is unknown, 48 when it is below 49; divided by 96.
double scale_from_dpi(std::optional<double> dpi);

// Primary first (stable), then numbered from 0. With no display marked
// primary, the first reported one is taken as primary.
std::vector<Monitor> order_monitors(const std::vector<ReportedMonitor>& reported);

struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name;  // "Main Display", or "Display " and its place counted from 1
    double x = 0, y = 0, width = 0, height = 0;  // logical
    bool is_main = false;
};

struct WindowInfo {
    std::uint32_t id = 0;
    std::string title;
    std::string app;
    double x = 0, y = 0, width = 0, height = 0;  // logical
};

struct CaptureSources {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
};

// A window that passed the filters of describe_window.
struct WindowDescription {
    std::uint64_t handle = 0;
    std::string title;
    std::string app;
    PixelRect bounds;
};

std::vector<DisplayInfo> display_infos(const std::vector<Monitor>& monitors);

// Keeps a window that is visible, not minimised, not a tool window, not on
// another workspace, not ours, titled and with readable bounds (in that order).
std::optional<WindowDescription> describe_window(const ReportedWindow& w, std::uint32_t own_pid);

// The monitor sharing the largest area with r, else the one nearest to it;
// on a tie the earlier one. None for an empty list.
std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, const PixelRect& r);

// r in logical units of m: sizes divided by the scale, positions as the
// monitor's logical origin plus the offset inside it.
LogicalRect to_logical(const PixelRect& r, const Monitor& m);

// The window in logical units of its monitor; none when no monitor is known or
// it is smaller than 120 x 80 logical pixels.
std::optional<WindowInfo> monitor_for_window(const WindowDescription& w, const std::vector<Monitor>& monitors);

CaptureSources build_capture_sources(const std::vector<Monitor>& monitors,
                                     const std::vector<ReportedWindow>& windows_topmost_first,
                                     std::uint32_t own_pid);

// The executable's file name without a final ".exe" or ".EXE".
std::string app_name_from_exe(std::string_view path);

// Invalid UTF-8 becomes U+FFFD; at most 511 UTF-16 units are kept, and a
// surrogate pair cut in half becomes U+FFFD.
std::string clip_title(std::string_view raw);

// The displays and capturable windows of the desktop now (X server, /proc).
// Never fails: what cannot be read is left out.
CaptureSources list_sources();

// Compact JSON: {"displays":[...],"windows":[...]}.
std::string write_capture_sources(const CaptureSources& s);

}  // namespace kv::mon
