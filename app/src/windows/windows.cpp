#include "windows/windows.h"

#include "shell/app.h"

namespace kv::win {

using shell::App;

std::vector<LogicalDisplay> list_displays_logical() {
    std::vector<LogicalDisplay> out;
    auto monitors = App::get().monitors();
    // The primary display comes first; a display's id is its place in this order.
    std::stable_partition(monitors.begin(), monitors.end(), [](const shell::MonitorInfo& m) { return m.primary; });
    unsigned id = 0;
    for (const auto& m : monitors) {
        double s = m.scale > 0 ? m.scale : 1.0;
        out.push_back({m.x / s, m.y / s, m.width / s, m.height / s, id++, m.primary});
    }
    return out;
}

Outcome show_recorder_window() {
    App& app = App::get();
    if (auto w = app.find_window("recorder")) {
        if (auto shown = w->show(); !shown) return shown;
        return w->set_focus();
    }
    double x = 170, y = 734;
    auto displays = list_displays_logical();
    if (!displays.empty()) {
        // Centred on the first display, 90 above its bottom. X11 does not put the
        // primary display at the desktop origin, so its origin is added.
        const LogicalDisplay& d = displays.front();
        x = d.x + (d.width - 1100) * 0.5;
        y = d.y + (d.height - 76) - 90;
    }
    shell::WindowRecipe r;
    r.label = "recorder";
    r.url = "recorder.html";
    r.title = "Kestrelvane";
    r.width = 1100;
    r.height = 76;
    r.position = {x, y};
    r.decorations = false;
    r.transparent = true;
    r.always_on_top = true;
    r.resizable = false;
    r.shadow = false;
    r.skip_taskbar = false;
    r.visible = true;
    r.focus = true;
    r.all_workspaces = true;
    r.grant_media = true;
    auto built = app.create_window(r);
    if (!built) return fail(built.error());
    if (auto w = app.find_window("recorder")) (void)w->set_always_on_top(true);
    return ok();
}

void hide_area_frame() {
    if (auto w = shell::App::get().find_window("frame-border")) (void)w->close();
}

}  // namespace kv::win
