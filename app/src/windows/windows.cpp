#include "windows/windows.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "monitors/monitors.h"
#include "proxy/proxy_files.h"
#include "shell/mainloop.h"
#include "srcframes/source_frames.h"
#include "windows/capture_exclusion.h"

namespace kv::win {

using shell::App;
using shell::WindowRecipe;

namespace {

// How long a replacing operation waits for the old window to go. A page that
// holds its close back longer keeps its window, and building the new one then
// fails with the shell's "already exists" error.
constexpr auto kCloseWait = std::chrono::seconds(3);

std::mutex g_gone_mu;
std::condition_variable g_gone_cv;
std::uint64_t g_destroyed = 0;  // count of destroyed windows; guarded by g_gone_mu
std::chrono::steady_clock::time_point g_frame_gone;  // when an area frame last went; guarded by g_gone_mu

// The windows below a closed area frame need a moment to paint where its
// outline was, before the screen's picture is taken for the area picker.
constexpr auto kRepaintWait = std::chrono::milliseconds(150);

// The project folder of each open editor, by window label; guarded by g_gone_mu.
std::unordered_map<std::string, std::string> g_editor_dirs;

std::uint64_t destroyed_count() {
    std::lock_guard lock(g_gone_mu);
    return g_destroyed;
}

// Waits until no window `label` exists. Not on the main thread, which
// destroys windows: there it only checks.
void wait_until_gone(const std::string& label) {
    if (shell::is_main_thread()) return;
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    for (;;) {
        std::uint64_t seen = destroyed_count();  // before looking, so no destruction is missed
        if (!App::get().find_window(label)) return;
        std::unique_lock lock(g_gone_mu);
        if (!g_gone_cv.wait_until(lock, deadline, [&] { return g_destroyed != seen; })) return;
    }
}

// Waits until the windows below an area frame that just closed have had a
// moment to paint (not on the main thread, which does the painting).
void wait_for_repaint_after_frame() {
    if (shell::is_main_thread()) return;
    std::chrono::steady_clock::time_point until;
    {
        std::lock_guard lock(g_gone_mu);
        until = g_frame_gone + kRepaintWait;
    }
    if (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void request_close(const std::string& label) {
    if (auto w = App::get().find_window(label)) (void)w->close();
}

void exclude(const shell::WindowPtr& w) {
    if (auto xid = w->native_handle()) exclude_from_capture(w->label(), *xid);
}

WindowRecipe overlay_recipe(std::string label, std::string page) {
    WindowRecipe r;
    r.label = std::move(label);
    r.url = std::move(page);
    r.decorations = false;
    r.transparent = true;
    r.always_on_top = true;
    r.resizable = false;
    r.shadow = false;
    r.skip_taskbar = true;
    return r;
}

WindowRecipe recorder_recipe(Point at) {
    WindowRecipe r = overlay_recipe("recorder", "recorder.html");
    r.title = "Kestrelvane";
    r.width = 1100;
    r.height = 76;
    r.position = std::pair{at.x, at.y};
    r.skip_taskbar = false;
    r.focus = true;
    r.all_workspaces = true;
    r.grant_media = true;
    return r;
}

WindowRecipe menu_recipe() {
    WindowRecipe r = overlay_recipe("menu", "menu.html");
    r.title = "Kestrelvane menu";
    r.width = 300;
    r.height = 100;
    r.shadow = true;
    r.visible = false;
    r.focus = false;
    r.all_workspaces = true;
    return r;
}

// The area frame over `d`: the whole display, or only the outline's bounds.
WindowRecipe frame_recipe(const FrameRect& rect, const LogicalDisplay& d) {
    WindowRecipe r = overlay_recipe("frame-border", frame_page(rect, d));
    r.width = d.width;
    r.height = d.height;
    r.position = std::pair{d.x, d.y};
    r.focus = false;
    r.all_workspaces = true;
    return r;
}

WindowRecipe picker_recipe(const LogicalDisplay& d) {
    WindowRecipe r = overlay_recipe("area", area_page(d));
    r.title = "Select area";
    // Without a compositor the area is chosen over the screen's picture.
    r.screen_backdrop = true;
    r.width = d.width;
    r.height = d.height;
    r.position = std::pair{d.x, d.y};
    r.focus = true;
    return r;
}

WindowRecipe framed_recipe(std::string label, std::string page, std::string title, double w, double h) {
    WindowRecipe r;
    r.label = std::move(label);
    r.url = std::move(page);
    r.title = std::move(title);
    r.width = w;
    r.height = h;
    return r;  // the shell's defaults: frame, opaque, shadow, in the taskbar, focused
}

}  // namespace

std::vector<LogicalDisplay> list_displays_logical() { return to_logical_displays(mon::list_monitors()); }

Outcome show_recorder_window() {
    App& app = App::get();
    if (auto w = app.find_window("recorder")) {
        if (auto shown = w->show(); !shown) return shown;
        return w->set_focus();
    }
    auto built = app.create_window(recorder_recipe(recorder_position(list_displays_logical())));
    if (!built) return fail(built.error());
    if (auto w = app.find_window("recorder")) {
        (void)w->set_always_on_top(true);
        exclude(w);
    }
    return ok();
}

Result<shell::WindowPtr> create_menu_window() {
    App& app = App::get();
    if (auto w = app.find_window("menu")) return w;
    auto built = app.create_window(menu_recipe());
    if (!built) return fail(built.error());
    exclude(*built);
    return *built;
}

void prepare_menu_window() { (void)create_menu_window(); }

Outcome show_compressor_window(const std::optional<std::string>& input) {
    request_close("compress");
    wait_until_gone("compress");
    WindowRecipe r = framed_recipe("compress", compressor_page(input), "Compress video", 780, 700);
    r.min_size = std::pair{660.0, 600.0};
    r.center = true;
    auto built = App::get().create_window(r);
    if (!built) return fail(built.error());
    return ok();
}

Outcome show_permissions_window() {
    App& app = App::get();
    if (auto recorder = app.find_window("recorder")) (void)recorder->hide();
    if (auto w = app.find_window("permissions")) {
        if (auto shown = w->show(); !shown) return shown;
        return w->set_focus();
    }
    WindowRecipe r = framed_recipe("permissions", "permissions.html", "Kestrelvane permissions", 600, 760);
    r.resizable = false;
    r.center = true;
    auto built = app.create_window(r);
    if (!built) return fail(built.error());
    return ok();
}

void hide_area_frame() { request_close("frame-border"); }
void close_area_picker() { request_close("area"); }

Outcome show_area_frame(const FrameRect& rect, std::optional<std::uint32_t> display_id) {
    hide_area_frame();
    auto display = frame_display(list_displays_logical(), rect, display_id);
    if (!display) return fail("display not found");
    wait_until_gone("frame-border");
    App& app = App::get();
    // Without a compositor the page's translucent dimming would paint the
    // display black: the window is then only the outline around the area,
    // shaped to it. (A shaped window as large as the display also drew only
    // part of its page there.)
    const bool composited = app.composited();
    const LogicalDisplay over = composited ? *display : outline_bounds(rect);
    WindowRecipe r = frame_recipe(rect, over);
    // The outline must lie exactly around the area, also where it leaves the
    // screen, which window managers do not let their windows do.
    r.override_redirect = !composited;
    auto built = app.create_window(r);
    if (!built) return fail(built.error());
    (void)(*built)->set_ignore_cursor_events(true);
    if (!composited) {
        std::vector<shell::ShapeRect> keep;
        for (const FrameRect& r : frame_outline(rect, over))
            keep.push_back({static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
                            static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height))});
        (void)(*built)->set_shape(keep);
    }
    exclude(*built);
    // The frame maps above the bar (both stay on top): the bar goes back above
    // it, so a composited frame's dimming does not veil the bar.
    if (auto recorder = app.find_window("recorder")) {
        (void)recorder->set_always_on_top(true);
        (void)recorder->raise();
    }
    return ok();
}

Outcome open_area_picker(std::optional<std::uint32_t> display_id) {
    close_area_picker();
    auto display = picker_display(list_displays_logical(), display_id);
    if (!display) return fail("display not found");
    wait_until_gone("area");
    App& app = App::get();
    // Without a compositor the picker lays the screen's picture under its
    // page: the place of an area frame that just closed must show what is
    // below it by then.
    if (!app.composited()) wait_for_repaint_after_frame();
    auto built = app.create_window(picker_recipe(*display));
    if (!built) return fail(built.error());
    return ok();
}

Outcome open_editor(const std::string& dir) {
    App& app = App::get();
    std::string label = editor_label(dir);
    if (auto w = app.find_window(label)) return w->set_focus();
    // An editor keeps its label when its project folder is renamed: look it
    // up by the folder it shows now, so one folder never has two editors.
    std::optional<std::string> moved;
    {
        std::lock_guard lock(g_gone_mu);
        for (const auto& [other, shown] : g_editor_dirs)
            if (shown == dir) moved = other;
    }
    if (moved)
        if (auto w = app.find_window(*moved)) return w->set_focus();
    std::optional<DisplayRecord> display;
    if (auto recorder = app.find_window("recorder")) {
        if (auto m = recorder->current_monitor()) {
            DisplayRecord at;
            at.x = m->x;
            at.y = m->y;
            at.scale = m->scale > 0 ? m->scale : 1.0;
            display = at;
        }
        (void)recorder->hide();
    }
    Point at = editor_position(display);
    WindowRecipe r = framed_recipe(label, editor_page(dir), "Kestrelvane", 1240, 780);
    r.min_size = std::pair{960.0, 640.0};
    r.position = std::pair{at.x, at.y};
    auto built = app.create_window(r);
    if (!built) return fail(built.error());
    {
        std::lock_guard lock(g_gone_mu);
        g_editor_dirs[label] = dir;
    }
    (void)(*built)->maximize();
    return ok();
}

Outcome resize_bar(double w, double h) {
    auto bar = App::get().find_window("recorder");
    if (!bar) return fail("no recorder window");
    auto scale = bar->scale_factor();
    if (!scale) return fail(scale.error());
    auto pos = bar->outer_position();
    if (!pos) return fail(pos.error());
    auto size = bar->outer_size();
    if (!size) return fail(size.error());
    if (auto sized = bar->set_size(w, h); !sized) return sized;
    Point at = resize_bar_position(*scale, pos->first, pos->second, size->first, size->second, w, h);
    return bar->set_position(at.x, at.y);
}

void note_editor_moved(const std::string& label, const std::string& dir) {
    std::lock_guard lock(g_gone_mu);
    if (auto it = g_editor_dirs.find(label); it != g_editor_dirs.end()) it->second = dir;
}

void note_window_destroyed(const std::string& label) {
    forget_capture_exclusion(label);
    std::optional<std::string> editor_dir;
    {
        std::lock_guard lock(g_gone_mu);
        ++g_destroyed;
        if (label == "frame-border") g_frame_gone = std::chrono::steady_clock::now();
        if (auto it = g_editor_dirs.find(label); it != g_editor_dirs.end()) {
            editor_dir = std::move(it->second);
            g_editor_dirs.erase(it);
        }
    }
    g_gone_cv.notify_all();
    // A closed editor's open proxy files and source readers are let go.
    if (editor_dir) {
        proxy::evict_proxy_files(*editor_dir);
        srcframes::release_source_frames(*editor_dir);
    }
}

}  // namespace kv::win
