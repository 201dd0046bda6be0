// The desktop as the X server reports it: the display list, the window
// manager's client list (EWMH) and the owner processes from /proc.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "monitors/monitors.h"
#include "monitors/sources.h"
#include "x11/x11.h"

namespace kv::mon {
namespace {

// Reads property `prop` when it has `type` and `format`; hands its items to
// take(data, count). False when it is absent, of another kind, or the window
// is gone (the caller's error trap takes the error).
template <class Take>
bool read_property(Display* d, ::Window w, const char* prop, Atom type, int format, Take take) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(d, w, x11::atom(d, prop), 0, 65536, False, type, &actual_type, &actual_format, &n,
                                &after, &data);
    bool found = rc == Success && data && actual_type == type && actual_format == format;
    if (found) take(data, n);
    if (data) XFree(data);
    return found;
}

// A 32-bit-format property in Xlib's layout: one long per item.
std::vector<unsigned long> read_longs(Display* d, ::Window w, const char* prop, Atom type) {
    std::vector<unsigned long> out;
    read_property(d, w, prop, type, 32, [&](unsigned char* data, unsigned long n) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + n);
    });
    return out;
}

std::optional<unsigned long> read_cardinal(Display* d, ::Window w, const char* prop) {
    auto v = read_longs(d, w, prop, XA_CARDINAL);
    if (v.empty()) return std::nullopt;
    return v.front();
}

std::string latin1_to_utf8(const unsigned char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// _NET_WM_NAME, else WM_NAME in any of its encodings (STRING is Latin-1).
std::string read_title(Display* d, ::Window w) {
    std::string title;
    Atom utf8 = x11::atom(d, "UTF8_STRING");
    if (read_property(d, w, "_NET_WM_NAME", utf8, 8, [&](unsigned char* data, unsigned long n) {
            title.assign(reinterpret_cast<char*>(data), n);
        }))
        return title;
    XTextProperty prop{};
    if (!XGetWMName(d, w, &prop) || !prop.value) return "";
    if (prop.format == 8) {
        if (prop.encoding == XA_STRING) {
            title = latin1_to_utf8(prop.value, prop.nitems);
        } else if (prop.encoding == utf8) {
            title.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
        } else {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list) {
                for (int i = 0; i < count; ++i) title += list[i];
                XFreeStringList(list);
            }
        }
    }
    XFree(prop.value);
    return title;
}

std::string exe_of(std::uint32_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return "";
    std::string s = target.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
    return s;
}

// The first type the window names that we know decides; none means normal.
bool is_tool_type(Display* d, ::Window w) {
    static const char* const kTypes[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_NORMAL"};
    for (Atom a : read_longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
        for (const char* name : kTypes) {
            if (a != x11::atom(d, name)) continue;
            return a != x11::atom(d, "_NET_WM_WINDOW_TYPE_NORMAL") && a != x11::atom(d, "_NET_WM_WINDOW_TYPE_DIALOG");
        }
    }
    return false;
}

ReportedWindow report_window(Display* d, ::Window w, std::optional<unsigned long> current_desktop,
                             std::uint32_t own_pid) {
    ReportedWindow r;
    r.handle = w;
    x11::ErrorTrap trap(d);  // the window may vanish at any step
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d, w, &attr)) return r;  // gone: not visible
    r.visible = attr.map_state == IsViewable;
    r.tool = attr.override_redirect || attr.c_class == InputOnly;
    for (Atom a : read_longs(d, w, "_NET_WM_STATE", XA_ATOM))
        if (a == x11::atom(d, "_NET_WM_STATE_HIDDEN")) r.minimised = true;
    if (!r.tool) r.tool = is_tool_type(d, w);
    if (auto desk = read_cardinal(d, w, "_NET_WM_DESKTOP"); desk && current_desktop)
        r.cloaked = (*desk & 0xFFFFFFFFul) != 0xFFFFFFFFul && *desk != *current_desktop;
    if (auto pid = read_cardinal(d, w, "_NET_WM_PID")) r.pid = static_cast<std::uint32_t>(*pid);
    // The rest is read only for windows the filters above keep.
    if (!r.visible || r.minimised || r.tool || r.cloaked || (r.pid && *r.pid == own_pid)) return r;
    r.title = read_title(d, w);
    if (auto f = x11::window_frame_rect(d, w); f && f->right > f->left && f->bottom > f->top)
        r.frame = capture::PixelRect{f->left, f->top, f->right, f->bottom};
    if (r.pid) r.exe_path = exe_of(*r.pid);
    if (trap.check()) r.frame.reset();  // vanished meanwhile
    return r;
}

std::vector<ReportedWindow> report_windows(Display* d, std::uint32_t own_pid) {
    ::Window root = DefaultRootWindow(d);
    std::vector<::Window> order;
    {
        x11::ErrorTrap trap(d);
        if (!read_longs(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
            // Bottom to top; else the mapping order.
            auto ids = read_longs(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
            if (ids.empty()) ids = read_longs(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
            order.assign(ids.begin(), ids.end());
        } else {
            // No window manager: the top-level windows are the root's children.
            ::Window root_ret = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(d, root, &root_ret, &parent, &children, &n) && children) {
                order.assign(children, children + n);
                XFree(children);
            }
        }
    }
    std::reverse(order.begin(), order.end());  // topmost first
    std::optional<unsigned long> current;
    {
        x11::ErrorTrap trap(d);
        current = read_cardinal(d, root, "_NET_CURRENT_DESKTOP");
    }
    std::vector<ReportedWindow> out;
    for (::Window w : order) out.push_back(report_window(d, w, current, own_pid));
    return out;
}

}  // namespace

std::vector<DisplayRecord> list_monitors() {
    auto dpy = x11::open_display();
    if (!dpy) return {};
    return x11::list_monitors(dpy->get());
}

CaptureSources list_sources() {
    auto own_pid = static_cast<std::uint32_t>(getpid());
    auto dpy = x11::open_display();
    if (!dpy) return {};
    auto displays = x11::list_monitors(dpy->get());
    return build_capture_sources(displays, report_windows(dpy->get(), own_pid), own_pid);
}

}  // namespace kv::mon
