// The desktop as the X server reports it: RandR monitors, the window
// manager's client list (EWMH) and the owner processes from /proc.
#include "monitors/monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include "monitors/sources.h"
#include "monitors/x11.h"

namespace kv::mon {
namespace {

std::atomic<double> g_window_scale{1.0};

std::vector<ReportedMonitor> report_monitors(Display* d) {
    std::vector<ReportedMonitor> out;
    ::Window root = DefaultRootWindow(d);
    double dpi = 96.0 * window_scale();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        x11::ErrorTrap trap(d);
        if (XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n)) {
            for (int i = 0; i < n; ++i) {
                const XRRMonitorInfo& m = mons[i];
                if (m.width <= 0 || m.height <= 0) continue;
                ReportedMonitor r;
                if (m.name != None) {
                    if (char* name = XGetAtomName(d, m.name)) {
                        r.name = name;
                        XFree(name);
                    }
                }
                r.rect = {m.x, m.y, m.width, m.height};
                r.dpi = dpi;
                r.primary = m.primary != 0;
                out.push_back(std::move(r));
            }
            XRRFreeMonitors(mons);
        }
    }
    if (out.empty()) {
        // Without RandR 1.5 the whole screen is one display.
        Screen* s = DefaultScreenOfDisplay(d);
        out.push_back({"", {0, 0, WidthOfScreen(s), HeightOfScreen(s)}, dpi, true});
    }
    return out;
}

std::optional<PixelRect> window_bounds(Display* d, ::Window w) {
    x11::ErrorTrap trap(d);
    ::Window root = 0, child = 0;
    int gx = 0, gy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    long left = 0, right = 0, top = 0, bottom = 0;
    // The window manager's frame (title bar and borders) belongs to the window.
    if (auto f = x11::read_cardinals(d, w, "_NET_FRAME_EXTENTS"); f.size() == 4) {
        left = static_cast<long>(f[0]);
        right = static_cast<long>(f[1]);
        top = static_cast<long>(f[2]);
        bottom = static_cast<long>(f[3]);
    }
    // A client-side decorated window draws invisible shadows around itself.
    if (auto g = x11::read_cardinals(d, w, "_GTK_FRAME_EXTENTS"); g.size() == 4) {
        left -= static_cast<long>(g[0]);
        right -= static_cast<long>(g[1]);
        top -= static_cast<long>(g[2]);
        bottom -= static_cast<long>(g[3]);
    }
    PixelRect r{static_cast<int>(x - left), static_cast<int>(y - top), static_cast<int>(width + left + right),
                static_cast<int>(height + top + bottom)};
    if (trap.failed() || r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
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

bool is_tool_type(Display* d, ::Window w) {
    static const char* const kTypes[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_WINDOW_TYPE_DND",     "_NET_WM_WINDOW_TYPE_NORMAL"};
    // The first type the list names that we know decides; none means normal.
    for (Atom a : x11::read_atoms(d, w, "_NET_WM_WINDOW_TYPE")) {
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
    XWindowAttributes attr{};
    {
        x11::ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, w, &attr)) return r;  // gone: not visible
    }
    r.visible = attr.map_state == IsViewable;
    r.tool = attr.override_redirect || attr.c_class == InputOnly;
    for (Atom a : x11::read_atoms(d, w, "_NET_WM_STATE"))
        if (a == x11::atom(d, "_NET_WM_STATE_HIDDEN")) r.minimised = true;
    if (!r.tool) r.tool = is_tool_type(d, w);
    if (auto desk = x11::read_cardinal(d, w, "_NET_WM_DESKTOP"); desk && current_desktop)
        r.cloaked = (*desk & 0xFFFFFFFFul) != 0xFFFFFFFFul && *desk != *current_desktop;
    if (auto pid = x11::read_cardinal(d, w, "_NET_WM_PID")) r.pid = static_cast<std::uint32_t>(*pid);
    // The rest is read only for windows the filters above keep.
    if (!r.visible || r.minimised || r.tool || r.cloaked || (r.pid && *r.pid == own_pid)) return r;
    if (auto t = x11::read_utf8(d, w, "_NET_WM_NAME"))
        r.title = *t;
    else if (auto n = x11::read_wm_name(d, w))
        r.title = *n;
    r.bounds = window_bounds(d, w);
    if (r.pid) r.exe_path = exe_of(*r.pid);
    return r;
}

std::vector<ReportedWindow> report_windows(Display* d, std::uint32_t own_pid) {
    ::Window root = DefaultRootWindow(d);
    std::vector<::Window> order;
    if (!x11::read_windows(d, root, "_NET_SUPPORTING_WM_CHECK").empty()) {
        // Bottom to top; fall back to the mapping order.
        order = x11::read_windows(d, root, "_NET_CLIENT_LIST_STACKING");
        if (order.empty()) order = x11::read_windows(d, root, "_NET_CLIENT_LIST");
    } else {
        // No window manager: the top-level windows are the root's children.
        ::Window root_ret = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        x11::ErrorTrap trap(d);
        if (XQueryTree(d, root, &root_ret, &parent, &children, &n) && children) {
            order.assign(children, children + n);
            XFree(children);
        }
    }
    std::reverse(order.begin(), order.end());  // topmost first
    auto current = x11::read_cardinal(d, root, "_NET_CURRENT_DESKTOP");
    std::vector<ReportedWindow> out;
    for (::Window w : order) out.push_back(report_window(d, w, current, own_pid));
    return out;
}

}  // namespace

void set_window_scale(double scale) { g_window_scale.store(scale > 0 && std::isfinite(scale) ? scale : 1.0); }
double window_scale() { return g_window_scale.load(); }

std::vector<Monitor> list_monitors() {
    std::vector<ReportedMonitor> reported;
    x11::with_display([&](Display* d) {
        if (d) reported = report_monitors(d);
    });
    return order_monitors(reported);
}

std::optional<Monitor> monitor_by_id(std::uint32_t id) {
    for (Monitor& m : list_monitors())
        if (m.id == id) return m;
    return std::nullopt;
}

Result<WindowTarget> locate_window(std::uint32_t window_id) {
    std::vector<ReportedMonitor> reported;
    std::optional<PixelRect> bounds;
    x11::with_display([&](Display* d) {
        if (!d) return;
        reported = report_monitors(d);
        bounds = window_bounds(d, window_id);
    });
    if (!bounds) return fail("window not found");
    auto monitors = order_monitors(reported);
    auto m = nearest_monitor(monitors, *bounds);
    if (!m) return fail("window not found");
    return WindowTarget{window_id, window_id, *bounds, *m, to_logical(*bounds, *m)};
}

CaptureSources list_sources() {
    auto own_pid = static_cast<std::uint32_t>(getpid());
    std::vector<ReportedMonitor> reported;
    std::vector<ReportedWindow> windows;
    x11::with_display([&](Display* d) {
        if (!d) return;
        reported = report_monitors(d);
        windows = report_windows(d, own_pid);
    });
    return build_capture_sources(order_monitors(reported), windows, own_pid);
}

}  // namespace kv::mon
