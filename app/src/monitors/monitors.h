// The displays of the desktop and the windows that can be recorded.
//
// A display's id everywhere in the program is its place in list_monitors():
// the primary display first (id 0), the others in the order the X server
// reports them. A window's id is its X window id (XIDs fit in 32 bits).
//
// Units: Monitor and WindowTarget::bounds are physical pixels of the X
// screen; "logical" values are physical ones divided by the display's scale,
// the unit the window shell places windows in.
//
// Threads: every function may be called from any thread; none needs the GTK
// main loop. They use the program's own X connection (monitors/x11.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kv::mon {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
    std::string name;         // the X server's name of the monitor ("DP-1"); may be empty
    int left = 0, top = 0;    // top-left corner on the desktop, physical pixels
    int width = 0, height = 0;  // the whole display, physical pixels
    double scale = 1.0;       // physical pixels per logical pixel, never 0
    std::uint32_t id = 0;     // place in the list, from 0
    bool primary = false;
};

// Every display, primary first, numbered from 0. Empty when the X server
// cannot be reached. When no display is marked primary, the first reported
// one counts as primary (as GDK does).
std::vector<Monitor> list_monitors();

// The display with that id, if any.
std::optional<Monitor> monitor_by_id(std::uint32_t id);

struct LogicalRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A window to record, resolved from its id.
struct WindowTarget {
    std::uint32_t id = 0;
    std::uint64_t xid = 0;
    PixelRect bounds;     // its visible frame (title bar included, client-side shadows excluded)
    Monitor monitor;      // the display it lies most on, else the nearest
    LogicalRect logical;  // bounds in logical units of that display
};

// Finds the window with that id and its display. Fails with "window not
// found" when no such window exists or no display is known.
Result<WindowTarget> locate_window(std::uint32_t window_id);

// The scale the window shell works in (GDK's window scale on X11: one value
// for the whole screen). The shell's set-up reports it; 1 until then.
void set_window_scale(double scale);
double window_scale();

}  // namespace kv::mon
