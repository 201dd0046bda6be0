#include "monitors/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace kv::x11 {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

std::mutex g_mu;                                   // guards everything below
std::unique_ptr<Display, DisplayCloser> g_display;  // our connection, opened on first use
std::map<std::string, Atom> g_atoms;
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;
int g_trap_depth = 0;               // ErrorTraps alive on our display
unsigned long g_trapped_errors = 0;  // errors collected by traps, ever

int on_x_error(Display* d, XErrorEvent* e) {
    // Called by Xlib in the thread that made the failing request. For our
    // display that thread holds g_mu, so the trap fields are safe to touch.
    if (g_display && d == g_display.get()) {
        if (g_trap_depth > 0) {
            ++g_trapped_errors;
            return 0;
        }
        char text[160];
        XGetErrorText(d, e->error_code, text, sizeof text);
        std::fprintf(stderr, "[x11] %s (request %d.%d, resource 0x%lx)\n", text, e->request_code, e->minor_code,
                     e->resourceid);
        return 0;
    }
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

Display* open_locked() {
    if (g_display) return g_display.get();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "[x11] cannot open the display \"%s\"\n", XDisplayName(nullptr));
        return nullptr;
    }
    g_display.reset(d);
    // Chain to the handler already installed (GDK's) for displays not ours.
    auto previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) g_previous_handler = previous;
    return d;
}

// Reads property `prop` when it has `type` and `format`; hands its items to
// take(data, count). False when it is absent or of another kind.
template <class Take>
bool read_property(Display* d, ::Window w, const char* prop, Atom type, int format, Take take) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(d);
    int rc = XGetWindowProperty(d, w, atom(d, prop), 0, 65536, False, type, &actual_type, &actual_format, &n,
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

}  // namespace

void with_display(const std::function<void(Display*)>& fn) {
    std::lock_guard lock(g_mu);
    fn(open_locked());
}

Atom atom(Display* d, const char* name) {
    auto it = g_atoms.find(name);
    if (it != g_atoms.end()) return it->second;
    Atom a = XInternAtom(d, name, False);
    g_atoms.emplace(name, a);
    return a;
}

ErrorTrap::ErrorTrap(Display* d) : display_(d), start_(g_trapped_errors) { ++g_trap_depth; }

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);  // errors of our requests arrive before the trap ends
    --g_trap_depth;
}

bool ErrorTrap::failed() {
    XSync(display_, False);
    return g_trapped_errors != start_;
}

std::vector<unsigned long> read_cardinals(Display* d, ::Window w, const char* prop) {
    return read_longs(d, w, prop, XA_CARDINAL);
}

std::vector<::Window> read_windows(Display* d, ::Window w, const char* prop) {
    auto longs = read_longs(d, w, prop, XA_WINDOW);
    return {longs.begin(), longs.end()};
}

std::vector<Atom> read_atoms(Display* d, ::Window w, const char* prop) {
    auto longs = read_longs(d, w, prop, XA_ATOM);
    return {longs.begin(), longs.end()};
}

std::optional<unsigned long> read_cardinal(Display* d, ::Window w, const char* prop) {
    auto v = read_cardinals(d, w, prop);
    if (v.empty()) return std::nullopt;
    return v.front();
}

std::optional<std::string> read_utf8(Display* d, ::Window w, const char* prop) {
    std::optional<std::string> out;
    read_property(d, w, prop, atom(d, "UTF8_STRING"), 8, [&](unsigned char* data, unsigned long n) {
        out = std::string(reinterpret_cast<char*>(data), n);
    });
    return out;
}

std::optional<std::string> read_wm_name(Display* d, ::Window w) {
    XTextProperty prop{};
    ErrorTrap trap(d);
    if (!XGetWMName(d, w, &prop) || !prop.value) return std::nullopt;
    std::optional<std::string> out;
    if (prop.format == 8) {
        if (prop.encoding == XA_STRING) {
            out = latin1_to_utf8(prop.value, prop.nitems);
        } else if (prop.encoding == atom(d, "UTF8_STRING")) {
            out = std::string(reinterpret_cast<char*>(prop.value), prop.nitems);
        } else {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list) {
                std::string joined;
                for (int i = 0; i < count; ++i) joined += list[i];
                out = std::move(joined);
                XFreeStringList(list);
            }
        }
    }
    XFree(prop.value);
    return out;
}

}  // namespace kv::x11
