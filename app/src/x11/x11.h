// All direct Xlib plumbing of the native side: private display connections,
// atoms, the error handler and a scoped trap for errors we expect (windows
// that vanish while we read them), the display list and window geometry.
//
// Each thread that talks to the X server opens its own connection with
// open_display(); a connection is never shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/display_record.h"
#include "common/result.h"

struct _XDisplay;

namespace kv::x11 {

using XDisplay = ::_XDisplay;

struct DisplayCloser {
    void operator()(XDisplay* d) const;
};
using DisplayPtr = std::unique_ptr<XDisplay, DisplayCloser>;

// Opens a new connection to $DISPLAY. Installs the process's error handler on
// first use. Fails with "cannot open X display".
Result<DisplayPtr> open_display();

// While alive, X protocol errors of `dpy` raised on this thread are recorded
// here instead of being logged. check() syncs with the server and reports
// whether an error arrived since construction (or the last check()).
class ErrorTrap {
public:
    explicit ErrorTrap(XDisplay* dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    bool check();                        // true when an error arrived
    int code() const { return code_; }   // X error code of the first error
    const std::string& text() const { return text_; }

    void record(int code, std::string text);  // used by the error handler

private:
    XDisplay* dpy_;
    ErrorTrap* outer_;
    int code_ = 0;
    std::string text_;
};

// Interned atom (cached per connection by Xlib).
unsigned long atom(XDisplay* dpy, const char* name);

// Text of an X error code, e.g. "BadWindow (invalid Window parameter)".
std::string error_text(XDisplay* dpy, int code);

// Display list: the primary display first, then the others in RandR order;
// id = position. When the server marks no display primary, the first one
// counts as primary (as GDK takes it). The scale is the same for all
// displays (X11 has no per-monitor scale): the window shell's, once it has
// been reported, else Xft.dpi / 96 (1 when unset).
std::vector<DisplayRecord> list_monitors(XDisplay* dpy);

// Reports the scale the window shell lays windows out in (GDK's window
// scale): logical units are physical pixels divided by it. Any thread.
void set_window_scale(double scale);

struct WindowRect {
    std::uint64_t top_level = 0;  // the window's ancestor that is a child of the root
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // root coordinates, physical
    bool viewable = false;
};

// The frame rectangle of a window (its top-level ancestor, which carries the
// window manager's decorations). Fails when the window does not exist.
Result<WindowRect> window_frame_rect(XDisplay* dpy, std::uint64_t window);

}  // namespace kv::x11
