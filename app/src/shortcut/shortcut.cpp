#include "shortcut/shortcut.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/app.h"

namespace kv::shortcut {
namespace {

constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask |
                                   Mod5Mask;
constexpr unsigned kWanted = ControlMask | ShiftMask;

struct Grab {
    KeyCode keycode = 0;
    unsigned ignored = 0;  // lock modifiers that may be on
    bool down = false;     // pressed and not yet released: auto-repeat sends nothing
};
Grab g_grab;  // main thread only

// The modifier bit that carries `keysym` (Num Lock, Scroll Lock), or 0.
unsigned modifier_of(Display* d, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (!code) return 0;
    unsigned mask = 0;
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
        XFreeModifiermap(map);
    }
    return mask;
}

// The physical key "2" of the main row (XKB name AE02), else the key that
// types "2".
KeyCode digit2_key(GdkDisplay* gd, Display* d) {
    KeyCode found = 0;
    gdk_x11_display_error_trap_push(gd);
    if (XkbDescPtr kb = XkbGetMap(d, 0, XkbUseCoreKbd)) {
        if (XkbGetNames(d, XkbKeyNamesMask, kb) == Success && kb->names && kb->names->keys)
            for (int kc = kb->min_key_code; kc <= kb->max_key_code && !found; ++kc)
                if (std::strncmp(kb->names->keys[kc].name, "AE02", XkbKeyNameLength) == 0)
                    found = static_cast<KeyCode>(kc);
        XkbFreeKeyboard(kb, 0, True);
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
    return found ? found : XKeysymToKeycode(d, XK_2);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xevent);
    if ((e->type != KeyPress && e->type != KeyRelease) || e->xkey.keycode != g_grab.keycode)
        return GDK_FILTER_CONTINUE;
    if (e->type == KeyRelease) {
        g_grab.down = false;
        handle_global_shortcut(false);
        return GDK_FILTER_REMOVE;
    }
    if (!state_matches(e->xkey.state, kWanted, g_grab.ignored)) return GDK_FILTER_CONTINUE;
    if (!g_grab.down) {
        g_grab.down = true;
        handle_global_shortcut(true);
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace

bool state_matches(unsigned state, unsigned wanted, unsigned ignored) {
    return (state & kModifierBits & ~ignored) == wanted;
}

Outcome register_record_shortcut() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return fail("no X11 display");
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    ::Window root = DefaultRootWindow(d);
    KeyCode code = digit2_key(gd, d);
    if (!code) return fail("no key for 2");

    unsigned locks[] = {LockMask, modifier_of(d, XK_Num_Lock), modifier_of(d, XK_Scroll_Lock)};
    unsigned ignored = 0;
    for (unsigned l : locks) ignored |= l;
    ignored &= ~kWanted;
    // Every combination of the lock modifiers, the plain one first.
    std::vector<unsigned> variants{0};
    for (unsigned l : locks) {
        if (!l || (l & kWanted)) continue;
        size_t n = variants.size();
        for (size_t i = 0; i < n; ++i)
            if (!(variants[i] & l)) variants.push_back(variants[i] | l);
    }
    std::vector<unsigned> held;
    for (unsigned v : variants) {
        gdk_x11_display_error_trap_push(gd);
        XGrabKey(d, code, kWanted | v, root, False, GrabModeAsync, GrabModeAsync);
        if (gdk_x11_display_error_trap_pop(gd) == 0) {
            held.push_back(v);
        } else if (v == 0) {
            // Another program holds Ctrl+Shift+2.
            break;
        }
    }
    if (held.empty() || held.front() != 0) {
        gdk_x11_display_error_trap_push(gd);
        for (unsigned v : held) XUngrabKey(d, code, kWanted | v, root);
        gdk_x11_display_error_trap_pop_ignored(gd);
        return fail("Ctrl+Shift+2 is taken by another program");
    }
    g_grab = {code, ignored, false};
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
    return ok();
}

void handle_global_shortcut(bool pressed) {
    if (!pressed) return;
    (void)shell::App::get().emit("toggle-record", "null");
}

}  // namespace kv::shortcut
