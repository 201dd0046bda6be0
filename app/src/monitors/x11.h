// The program's own connection to the X server, for the display and window
// queries: one Display owned here, interned atoms, window-property readers, an
// error handler that writes unexpected X errors to our log, and a guard for the
// errors a query expects (a window that vanishes between being listed and
// being read).
//
// Threads: any. The connection is used only inside with_display(), which holds
// its lock; every other function here takes the Display handed to that
// function and must be called inside it. This connection is not GDK's: GTK
// keeps its own, and the key grab of the global shortcut lives on GTK's.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::x11 {

// Runs fn with the connection locked. The display is null when the X server
// cannot be reached (the failure is logged once per attempt).
void with_display(const std::function<void(Display*)>& fn);

// The atom of `name`, interned once and cached.
Atom atom(Display* d, const char* name);

// Collects the X errors of the requests made while it lives, instead of
// logging them. Traps nest; each reports only the errors since it began.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to process every request so far and tells whether
    // any of them failed.
    bool failed();

private:
    Display* display_;
    unsigned long start_;
};

// Property readers. Each answers nothing (nullopt or empty) when the property
// is absent, has another type or format, or the window is gone.
std::vector<unsigned long> read_cardinals(Display* d, ::Window w, const char* prop);
std::vector<::Window> read_windows(Display* d, ::Window w, const char* prop);
std::vector<Atom> read_atoms(Display* d, ::Window w, const char* prop);
std::optional<unsigned long> read_cardinal(Display* d, ::Window w, const char* prop);
// A UTF8_STRING property such as _NET_WM_NAME, as bytes.
std::optional<std::string> read_utf8(Display* d, ::Window w, const char* prop);
// WM_NAME in any of its encodings (STRING is Latin-1), converted to UTF-8.
std::optional<std::string> read_wm_name(Display* d, ::Window w);

}  // namespace kv::x11
