#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdio>

#include "shell/app_impl.h"
#include "shell/mainloop.h"

namespace kv::shell {

void connect_view_signals(WebKitWebView* view);  // app.cpp

namespace {

constexpr const char* kCloseRequested = "kv://close-requested";
constexpr const char* kFocusChanged = "kv://focus";

bool app_uri(const char* uri) {
    return uri && g_str_has_prefix(uri, "kestrelvane://localhost");
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    if (WindowPtr w = App::get().find_window(*label)) (void)w->close();
    return TRUE;  // we destroy the window ourselves once the page lets it go
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    App::Impl& app = App::get().impl();
    auto it = app.windows.find(*label);
    if (it == app.windows.end()) return;
    Window::Impl* wi = it->second->impl();
    wi->window = nullptr;
    wi->view = nullptr;
    wi->listeners.clear();
    app.window_destroyed(*label);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    (void)App::get().emit_to(*label, kFocusChanged, ev->in ? "true" : "false");
    return FALSE;
}

// Lets the pointer through the window, or takes it again. A reparenting
// window manager puts the window in a frame of its own, which would still
// catch the pointer, so the frame's input region goes empty too.
void apply_pass_through(Window::Impl& wi) {
    GdkWindow* gw = gtk_widget_get_window(wi.window);
    if (!gw) return;
    if (wi.ignore_cursor) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gw, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
    if (!GDK_IS_X11_WINDOW(gw)) return;
    GdkDisplay* gd = gdk_window_get_display(gw);
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    gdk_x11_display_error_trap_push(gd);
    ::Window w = GDK_WINDOW_XID(gw), root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // Climb to the root's child: the manager's frame when there is one.
    while (XQueryTree(d, w, &root, &parent, &children, &n)) {
        if (children) XFree(children);
        children = nullptr;
        if (parent == root || parent == 0) break;
        w = parent;
    }
    if (w != GDK_WINDOW_XID(gw)) {
        if (wi.ignore_cursor)
            XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        else
            XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
}

// The manager reparents a window before mapping it: shape its new frame.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* label = static_cast<std::string*>(data);
    if (WindowPtr w = App::get().find_window(*label); w && w->impl()->ignore_cursor) apply_pass_through(*w->impl());
    return FALSE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* grant_media = static_cast<bool*>(data);
    if (*grant_media && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_audio_device(um) || webkit_user_media_permission_is_for_video_device(um)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    return FALSE;  // default handling
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Pages stay at the app origin; about:blank is allowed for automation.
    if (app_uri(uri) || g_str_equal(uri, "about:blank")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

WebKitSettings* make_settings(bool automation) {
    bool mock = automation || g_getenv("KV_MOCK_MEDIA");
    bool console = automation || g_getenv("KV_PAGE_CONSOLE");
    return WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS,
        "enable-media-stream", TRUE,
        "enable-mediasource", TRUE,
        "enable-webaudio", TRUE,
        "enable-webgl", TRUE,
        "media-playback-requires-user-gesture", FALSE,
        "enable-developer-extras", TRUE,
        "enable-mock-capture-devices", mock ? TRUE : FALSE,
        "enable-write-console-messages-to-stdout", console ? TRUE : FALSE,
        "javascript-can-access-clipboard", TRUE,
        "enable-back-forward-navigation-gestures", FALSE,
        nullptr));
}

WebKitUserContentManager* make_content_manager(const std::string& label) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* warm = webkit_user_script_new(kMediaWarmupScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, warm);
    webkit_user_script_unref(warm);
    std::string api = global_api_script(label);
    WebKitUserScript* s = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    return ucm;
}

WebKitWebView* make_view(App::Impl& app, const std::string& label) {
    WebKitUserContentManager* ucm = make_content_manager(label);
    WebKitSettings* settings = make_settings(app.options.automation);
    // Our pages start sound themselves (the editor's preview audio is scheduled
    // after its play press has been handled), so audio may start without a gesture.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web, "settings", settings,
                                              "user-content-manager", ucm, "website-policies", policies,
                                              "is-controlled-by-automation", app.options.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    g_object_unref(policies);
    connect_view_signals(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    return view;
}

double gdk_scale(GtkWidget* w) { return static_cast<double>(gtk_widget_get_scale_factor(w)); }

}  // namespace

// ---- building ------------------------------------------------------------------------

Result<WindowPtr> build_window(App::Impl& app, const WindowRecipe& r) {
    if (app.windows.count(r.label)) return fail("a window with label `" + r.label + "` already exists");
    auto win = std::make_shared<Window>(r.label);
    Window::Impl* wi = win->impl();
    wi->recipe = r;

    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w);
    gtk_window_set_title(gw, r.title ? r.title->c_str() : "");
    gtk_window_set_role(gw, r.label.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
    if (r.min_size) {
        GdkGeometry geo{};
        geo.min_width = static_cast<int>(std::lround(r.min_size->first));
        geo.min_height = static_cast<int>(std::lround(r.min_size->second));
        gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gw, r.decorations);
    gtk_window_set_resizable(gw, r.resizable);
    if (!r.resizable) gtk_widget_set_size_request(w, static_cast<int>(std::lround(r.width)),
                                                  static_cast<int>(std::lround(r.height)));
    gtk_window_set_keep_above(gw, r.always_on_top);
    wi->always_on_top = r.always_on_top;
    gtk_window_set_skip_taskbar_hint(gw, r.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, r.skip_taskbar);
    gtk_window_set_focus_on_map(gw, r.focus);
    if (!r.decorations && !r.shadow) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (r.all_workspaces) gtk_window_stick(gw);
    if (r.center)
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    else if (r.position)
        gtk_window_move(gw, static_cast<int>(std::lround(r.position->first)),
                        static_cast<int>(std::lround(r.position->second)));
    if (r.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w);
        if (GdkVisual* v = gdk_screen_get_rgba_visual(screen); v && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(w, v);
        gtk_widget_set_app_paintable(w, TRUE);
    }

    WebKitWebView* view = make_view(app, r.label);
    if (r.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    wi->window = w;
    wi->view = view;

    auto* label_copy = new std::string(r.label);
    g_object_set_data_full(G_OBJECT(w), "kv-label", label_copy, [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), label_copy);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), label_copy);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), label_copy);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), label_copy);
    g_signal_connect(w, "map-event", G_CALLBACK(on_map), label_copy);
    auto* grant = new bool(r.grant_media);
    g_object_set_data_full(G_OBJECT(view), "kv-grant", grant, [](gpointer p) { delete static_cast<bool*>(p); });
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), grant);

    app.windows[r.label] = win;
    std::string uri = std::string(kAppOrigin) + "/" + r.url;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_realize(w);
    gtk_widget_show(GTK_WIDGET(view));
    if (r.visible) {
        gtk_widget_show(w);
        if (r.focus) gtk_window_present(gw);
    }
    return win;
}

WebKitWebView* build_automation_view(App::Impl& app) {
    if (!app.automation_first_view_taken) {
        app.automation_first_view_taken = true;
        auto it = app.windows.find("recorder");
        if (it != app.windows.end() && it->second->impl()->view) return it->second->impl()->view;
    }
    WindowRecipe r;
    r.label = "automation-" + std::to_string(++app.automation_counter);
    r.url = "index.html";
    r.width = 1024;
    r.height = 700;
    auto made = build_window(app, r);
    if (!made) return nullptr;
    return (*made)->impl()->view;
}

// ---- operations ------------------------------------------------------------------------

Window::Window(std::string label) : label_(std::move(label)), impl_(std::make_unique<Impl>()) {}
Window::~Window() = default;

bool Window::alive() const { return impl_->window != nullptr; }

namespace {

// Runs op on the main thread against a live window.
template <class T, class F>
Result<T> on_window(Window& w, F op) {
    Result<T> out = fail("window not found");
    run_on_main([&] {
        if (w.impl()->window) out = op(*w.impl());
    });
    return out;
}

template <class F>
Outcome on_window_status(Window& w, F op) {
    return on_window<Unit>(w, [&](Window::Impl& wi) -> Result<Unit> {
        op(wi);
        return Unit{};
    });
}

}  // namespace

Outcome Window::show() {
    return on_window_status(*this, [](Impl& wi) {
        gtk_widget_show(wi.window);
        if (wi.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(wi.window), TRUE);
    });
}
Outcome Window::hide() { return on_window_status(*this, [](Impl& wi) { gtk_widget_hide(wi.window); }); }

Outcome Window::close() {
    return on_window_status(*this, [this](Impl& wi) {
        if (wi.listens(kCloseRequested)) {
            App::get().impl().deliver(*this, kCloseRequested, "null");
            return;
        }
        gtk_widget_destroy(wi.window);
    });
}

Outcome Window::destroy() { return on_window_status(*this, [](Impl& wi) { gtk_widget_destroy(wi.window); }); }

Outcome Window::set_focus() {
    return on_window_status(*this, [](Impl& wi) {
        gtk_window_present(GTK_WINDOW(wi.window));
        gtk_widget_grab_focus(GTK_WIDGET(wi.view));
    });
}
Outcome Window::maximize() {
    return on_window_status(*this, [](Impl& wi) { gtk_window_maximize(GTK_WINDOW(wi.window)); });
}
Outcome Window::set_size(double width, double height) {
    return on_window_status(*this, [=](Impl& wi) {
        int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
        if (!gtk_window_get_resizable(GTK_WINDOW(wi.window))) gtk_widget_set_size_request(wi.window, w, h);
        gtk_window_resize(GTK_WINDOW(wi.window), w, h);
    });
}
Outcome Window::set_position(double x, double y) {
    return on_window_status(*this, [=](Impl& wi) {
        gtk_window_move(GTK_WINDOW(wi.window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    });
}
Outcome Window::set_always_on_top(bool on) {
    return on_window_status(*this, [=](Impl& wi) {
        wi.always_on_top = on;
        gtk_window_set_keep_above(GTK_WINDOW(wi.window), on);
    });
}
Outcome Window::set_ignore_cursor_events(bool on) {
    return on_window_status(*this, [=](Impl& wi) {
        wi.ignore_cursor = on;
        apply_pass_through(wi);
    });
}
Outcome Window::set_title(const std::string& title) {
    return on_window_status(*this, [&](Impl& wi) { gtk_window_set_title(GTK_WINDOW(wi.window), title.c_str()); });
}
Outcome Window::center() {
    return on_window_status(*this, [](Impl& wi) {
        GtkWindow* gw = GTK_WINDOW(wi.window);
        GdkDisplay* d = gtk_widget_get_display(wi.window);
        GdkWindow* gdkw = gtk_widget_get_window(wi.window);
        GdkMonitor* m = gdkw ? gdk_display_get_monitor_at_window(d, gdkw) : gdk_display_get_primary_monitor(d);
        if (!m) m = gdk_display_get_monitor(d, 0);
        if (!m) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(m, &area);
        int w, h;
        gtk_window_get_size(gw, &w, &h);
        gtk_window_move(gw, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    });
}
Outcome Window::start_dragging() {
    return on_window_status(*this, [](Impl& wi) {
        GdkDisplay* d = gtk_widget_get_display(wi.window);
        GdkSeat* seat = gdk_display_get_default_seat(d);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(wi.window), 1, x, y, GDK_CURRENT_TIME);
    });
}
Result<double> Window::scale_factor() {
    return on_window<double>(*this, [](Impl& wi) -> Result<double> { return gdk_scale(wi.window); });
}
Result<std::pair<int, int>> Window::outer_position() {
    return on_window<std::pair<int, int>>(*this, [](Impl& wi) -> Result<std::pair<int, int>> {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        double s = gdk_scale(wi.window);
        if (!gw) {
            int x, y;
            gtk_window_get_position(GTK_WINDOW(wi.window), &x, &y);
            return std::pair{static_cast<int>(x * s), static_cast<int>(y * s)};
        }
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        return std::pair{static_cast<int>(r.x * s), static_cast<int>(r.y * s)};
    });
}
Result<std::pair<int, int>> Window::outer_size() {
    return on_window<std::pair<int, int>>(*this, [](Impl& wi) -> Result<std::pair<int, int>> {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        double s = gdk_scale(wi.window);
        if (!gw) {
            int w, h;
            gtk_window_get_size(GTK_WINDOW(wi.window), &w, &h);
            return std::pair{static_cast<int>(w * s), static_cast<int>(h * s)};
        }
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        return std::pair{static_cast<int>(r.width * s), static_cast<int>(r.height * s)};
    });
}
Result<std::pair<int, int>> Window::inner_position() {
    return on_window<std::pair<int, int>>(*this, [](Impl& wi) -> Result<std::pair<int, int>> {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        double s = gdk_scale(wi.window);
        int x = 0, y = 0;
        if (gw)
            gdk_window_get_origin(gw, &x, &y);
        else
            gtk_window_get_position(GTK_WINDOW(wi.window), &x, &y);
        return std::pair{static_cast<int>(x * s), static_cast<int>(y * s)};
    });
}
Result<std::pair<int, int>> Window::inner_size() {
    return on_window<std::pair<int, int>>(*this, [](Impl& wi) -> Result<std::pair<int, int>> {
        int w, h;
        gtk_window_get_size(GTK_WINDOW(wi.window), &w, &h);
        double s = gdk_scale(wi.window);
        return std::pair{static_cast<int>(w * s), static_cast<int>(h * s)};
    });
}
Result<MonitorInfo> Window::current_monitor() {
    return on_window<MonitorInfo>(*this, [](Impl& wi) -> Result<MonitorInfo> {
        GdkDisplay* d = gtk_widget_get_display(wi.window);
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
        if (!m) m = gdk_display_get_monitor(d, 0);
        if (!m) return fail("no monitor");
        return monitor_info(d, m);
    });
}
Result<std::string> Window::title() {
    return on_window<std::string>(*this, [](Impl& wi) -> Result<std::string> {
        const char* t = gtk_window_get_title(GTK_WINDOW(wi.window));
        return std::string(t ? t : "");
    });
}
Result<std::uint64_t> Window::native_handle() {
    return on_window<std::uint64_t>(*this, [](Impl& wi) -> Result<std::uint64_t> {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        if (!gw || !GDK_IS_X11_WINDOW(gw)) return fail("no native window");
        return static_cast<std::uint64_t>(GDK_WINDOW_XID(gw));
    });
}
Result<bool> Window::is_visible() {
    return on_window<bool>(*this, [](Impl& wi) -> Result<bool> { return gtk_widget_get_visible(wi.window) != 0; });
}

}  // namespace kv::shell
