// What the recorder bar may record: the display list and the capturable
// windows, decided from a plain description of the desktop (what the X server
// reported), so the naming, filtering and units are testable without a
// display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/geometry.h"
#include "common/display_record.h"

namespace kv::mon {

// One top-level window as the system reports it, topmost first.
struct ReportedWindow {
    std::uint64_t handle = 0;                  // X window id
    bool visible = false;                      // mapped and viewable
    bool minimised = false;                    // _NET_WM_STATE_HIDDEN
    bool tool = false;                         // a utility, dock, menu, splash ... window, or override-redirect
    bool cloaked = false;                      // on another workspace
    std::optional<std::uint32_t> pid;          // owner process (_NET_WM_PID)
    std::string title;                         // as read; invalid UTF-8 is repaired
    std::optional<capture::PixelRect> frame;   // root coordinates, physical; none when it cannot be read
    std::string exe_path;                      // the owner's executable, empty when unknown
};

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
    capture::PixelRect frame;
};

std::vector<DisplayInfo> display_infos(const std::vector<DisplayRecord>& displays);

// Keeps a window that is visible, not minimised, not a tool window, not on
// another workspace, not ours, titled and with a readable frame (in that
// order).
std::optional<WindowDescription> describe_window(const ReportedWindow& w, std::uint32_t own_pid);

// The window in logical units of the display that shows most of it (else the
// nearest); none without displays or when it is smaller than 120 x 80
// logical pixels.
std::optional<WindowInfo> monitor_for_window(const WindowDescription& w, const std::vector<DisplayRecord>& displays);

CaptureSources build_capture_sources(const std::vector<DisplayRecord>& displays,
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
