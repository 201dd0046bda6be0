#include "x11/x11.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace kv::x11 {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

std::mutex g_displays_mu;
std::set<Display*> g_displays;  // connections opened by open_display()
Handler g_previous = nullptr;
thread_local ErrorTrap* t_trap = nullptr;

bool ours(Display* d)
{
    std::lock_guard lock(g_displays_mu);
    return g_displays.count(d) != 0;
}

int on_error(Display* d, XErrorEvent* e)
{
    if (t_trap && ours(d)) {
        t_trap->record(e->error_code, error_text(d, e->error_code));
        return 0;
    }
    if (ours(d)) {
        std::fprintf(stderr, "[x11] %s (request %d.%d)\n", error_text(d, e->error_code).c_str(),
                     e->request_code, e->minor_code);
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

void install_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_previous = XSetErrorHandler(on_error);
    });
}

}  // namespace

void DisplayCloser::operator()(XDisplay* d) const
{
    if (!d)
        return;
    {
        std::lock_guard lock(g_displays_mu);
        g_displays.erase(d);
    }
    XCloseDisplay(d);
}

Result<DisplayPtr> open_display()
{
    install_handler();
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return fail("cannot open X display");
    std::lock_guard lock(g_displays_mu);
    g_displays.insert(d);
    return DisplayPtr(d);
}

ErrorTrap::ErrorTrap(XDisplay* dpy) : dpy_(dpy), outer_(t_trap)
{
    XSync(dpy_, False);  // errors of earlier requests are not ours
    t_trap = this;
}

ErrorTrap::~ErrorTrap()
{
    XSync(dpy_, False);
    t_trap = outer_;
}

bool ErrorTrap::check()
{
    XSync(dpy_, False);
    bool failed = code_ != 0;
    return failed;
}

void ErrorTrap::record(int code, std::string text)
{
    if (code_ == 0) {
        code_ = code;
        text_ = std::move(text);
    }
}

unsigned long atom(XDisplay* dpy, const char* name)
{
    return XInternAtom(dpy, name, False);
}

std::string error_text(XDisplay* dpy, int code)
{
    char buf[256] = {};
    XGetErrorText(dpy, code, buf, sizeof buf);
    return buf;
}

namespace {

std::atomic<double> g_window_scale{0};  // 0 until the window shell reports its scale

double screen_scale(Display* d)
{
    if (double reported = g_window_scale.load(); reported > 0)
        return reported;
    double dpi = 96.0;
    if (const char* rms = XResourceManagerString(d)) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(rms);
        if (db) {
            char* type = nullptr;
            XrmValue value;
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
                double v = std::atof(value.addr);
                if (v > 0)
                    dpi = v;
            }
            XrmDestroyDatabase(db);
        }
    }
    return std::max(dpi, 48.0) / 96.0;
}

}  // namespace

std::vector<DisplayRecord> list_monitors(XDisplay* dpy)
{
    std::vector<DisplayRecord> out;
    double scale = screen_scale(dpy);
    Window root = DefaultRootWindow(dpy);
    int event_base = 0, error_base = 0, count = 0;
    XRRMonitorInfo* mons = nullptr;
    if (XRRQueryExtension(dpy, &event_base, &error_base))
        mons = XRRGetMonitors(dpy, root, True, &count);
    if (mons && count > 0) {
        for (int i = 0; i < count; ++i) {
            DisplayRecord r;
            r.monitor = mons[i].name;
            r.x = mons[i].x;
            r.y = mons[i].y;
            r.width = mons[i].width;
            r.height = mons[i].height;
            r.scale = scale;
            r.primary = mons[i].primary != 0;
            out.push_back(r);
        }
    }
    if (mons)
        XRRFreeMonitors(mons);
    if (out.empty()) {
        DisplayRecord r;
        int screen = DefaultScreen(dpy);
        r.width = DisplayWidth(dpy, screen);
        r.height = DisplayHeight(dpy, screen);
        r.scale = scale;
        r.primary = true;
        out.push_back(r);
    }
    if (std::none_of(out.begin(), out.end(), [](const DisplayRecord& r) { return r.primary; }))
        out.front().primary = true;
    // The primary display first; the rest keep their order.
    std::stable_partition(out.begin(), out.end(), [](const DisplayRecord& r) { return r.primary; });
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].id = static_cast<std::uint32_t>(i);
    return out;
}

void set_window_scale(double scale)
{
    g_window_scale.store(scale > 0 && std::isfinite(scale) ? scale : 0);
}

Result<WindowRect> window_frame_rect(XDisplay* dpy, std::uint64_t window)
{
    ErrorTrap trap(dpy);
    Window root = DefaultRootWindow(dpy);
    Window w = static_cast<Window>(window);
    if (w == 0 || w == root)
        return fail("window not found");
    // Walk up to the child of the root: the frame that a reparenting window
    // manager put around the client, or the client itself.
    for (int depth = 0; depth < 64; ++depth) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &children, &n) || trap.check())
            return fail("window not found");
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        w = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || trap.check())
        return fail("window not found");
    WindowRect out;
    out.top_level = w;
    out.left = a.x;
    out.top = a.y;
    out.right = a.x + a.width + 2 * a.border_width;
    out.bottom = a.y + a.height + 2 * a.border_width;
    out.viewable = a.map_state == IsViewable;
    return out;
}

}  // namespace kv::x11
