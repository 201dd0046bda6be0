#include "windows/menu.h"

#include <mutex>

#include "shell/app.h"
#include "windows/windows.h"

namespace kv::win {
namespace {

struct PendingMenu {
    std::optional<json::Value> items;  // none until the first open_menu_window
    Point anchor;                      // logical desktop coordinates
};

std::mutex g_mu;
PendingMenu g_pending;  // guarded by g_mu

}  // namespace

Outcome open_menu_window(const json::Value& items, double left) {
    auto bar = shell::App::get().find_window("recorder");
    if (!bar) return fail("no recorder window");
    auto scale = bar->scale_factor();
    if (!scale) return fail(scale.error());
    auto pos = bar->outer_position();
    if (!pos) return fail(pos.error());
    {
        std::lock_guard lock(g_mu);
        g_pending.items = items;
        g_pending.anchor = menu_anchor(*scale, pos->first, pos->second, left);
    }
    auto menu = create_menu_window();
    if (!menu) return fail(menu.error());
    return shell::App::get().emit("menu-render", json::to_compact(items));
}

Outcome menu_show(double width, double height) {
    Point anchor;
    {
        std::lock_guard lock(g_mu);
        if (!g_pending.items) return ok();
        anchor = g_pending.anchor;
    }
    auto menu = create_menu_window();
    if (!menu) return fail(menu.error());
    shell::Window& w = **menu;
    if (auto r = w.set_size(width, height); !r) return r;
    Point at = menu_position(anchor, height);
    if (auto r = w.set_position(at.x, at.y); !r) return r;
    if (auto r = w.show(); !r) return r;
    return w.set_focus();
}

std::optional<json::Value> menu_take_items() {
    std::lock_guard lock(g_mu);
    return g_pending.items;
}

void close_menu_window() {
    if (auto w = shell::App::get().find_window("menu")) (void)w->hide();
}

}  // namespace kv::win
