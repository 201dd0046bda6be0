#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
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

// A new document in the view: the old page's subscriptions, its close hold
// among them, went away with it (and the new page's handler ids start over).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* label = static_cast<std::string*>(data);
    App::Impl& app = App::get().impl();
    if (auto it = app.windows.find(*label); it != app.windows.end()) it->second->impl()->listeners.clear();
}

// ---- files dropped on a page ----------------------------------------------------------
//
// Files dragged from another program reach the page as the shell's events
// "kv://drag-enter" ({paths}), "kv://drag-drop" ({paths}) and
// "kv://drag-leave" (null), not as the web view's own drop. Drags that start in
// the view itself stay WebKit's.

constexpr const char* kDragEnter = "kv://drag-enter";
constexpr const char* kDragDrop = "kv://drag-drop";
constexpr const char* kDragLeave = "kv://drag-leave";

Window* window_of(gpointer label) {
    App::Impl& app = App::get().impl();
    auto it = app.windows.find(*static_cast<std::string*>(label));
    return it == app.windows.end() ? nullptr : it->second.get();
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;  // a drag inside our own process
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

std::string paths_payload(const std::vector<std::string>& paths) {
    std::string out = "{\"paths\":[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        json::append_string(out, paths[i]);
    }
    return out + "]}";
}

void end_drag(Window::Impl& wi) { wi.drag = FileDrag{}; }

void finish_drop(Window& w, GdkDragContext* context, guint time) {
    Window::Impl& wi = *w.impl();
    const bool files = !wi.drag.paths.empty();
    if (files) App::get().impl().deliver(w, kDragDrop, paths_payload(wi.drag.paths));
    gtk_drag_finish(context, files, FALSE, time);
    end_drag(wi);
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer label) {
    Window* w = window_of(label);
    if (!w || !offers_files(context)) return FALSE;
    FileDrag& d = w->impl()->drag;
    d.leave_pending = false;
    if (!d.active) {
        d.active = d.waiting = true;
        gtk_drag_get_data(view, context, uri_list_atom(), time);  // the paths, for "drag-enter"
    }
    gdk_drag_status(context, d.refused ? GdkDragAction(0) : GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer label) {
    Window* w = window_of(label);
    if (!w || !w->impl()->drag.active) return FALSE;
    FileDrag& d = w->impl()->drag;
    d.leave_pending = false;
    if (d.waiting)
        d.dropping = true;  // the data asked for on entering answers the drop
    else
        finish_drop(*w, context, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer label) {
    Window* w = window_of(label);
    if (!w || !w->impl()->drag.waiting) return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    FileDrag& d = w->impl()->drag;
    d.waiting = false;
    if (!d.active) return;  // the drag left before its data came
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                gchar* text = g_utf8_make_valid(file, -1);
                d.paths.emplace_back(text);
                g_free(text);
                g_free(file);
            }
        g_strfreev(uris);
    }
    d.refused = d.paths.empty();
    if (d.dropping) {
        finish_drop(*w, context, time);
        return;
    }
    if (!d.refused) {
        d.entered = true;
        App::get().impl().deliver(*w, kDragEnter, paths_payload(d.paths));
    }
}

// GTK sends a leave before every drop too: the leave counts only when no drop
// follows it in the same turn of the main loop.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer label) {
    Window* w = window_of(label);
    if (!w || !w->impl()->drag.active || w->impl()->drag.dropping) return;
    w->impl()->drag.leave_pending = true;
    auto* copy = new std::string(*static_cast<std::string*>(label));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            Window* w = window_of(data);
            if (w && w->impl()->drag.leave_pending) {
                FileDrag& d = w->impl()->drag;
                const bool entered = d.entered, waiting = d.waiting;
                end_drag(*w->impl());
                d.waiting = waiting;  // its data, still to come, is dropped
                if (entered) App::get().impl().deliver(*w, kDragLeave, "null");
            }
            return G_SOURCE_REMOVE;
        },
        copy, [](gpointer p) { delete static_cast<std::string*>(p); });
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

// Paints what the screen shows now under the window's place as the window's
// background, which GDK lays under the page: without a compositor a
// transparent page then shows the screen behind it rather than black. The
// picture is copied on the X server and kept there with the window.
void set_screen_backdrop(GtkWidget* w, const WindowRecipe& r) {
    GdkWindow* gw = gtk_widget_get_window(w);
    GdkScreen* screen = gtk_widget_get_screen(w);
    if (!gw || !GDK_IS_X11_WINDOW(gw) || !r.position || gdk_screen_is_composited(screen)) return;
    const int s = gtk_widget_get_scale_factor(w);
    const int x = static_cast<int>(std::lround(r.position->first * s));
    const int y = static_cast<int>(std::lround(r.position->second * s));
    const int width = static_cast<int>(std::lround(r.width * s)), height = static_cast<int>(std::lround(r.height * s));
    if (width <= 0 || height <= 0) return;
    GdkDisplay* gd = gdk_window_get_display(gw);
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    GdkWindow* root_window = gdk_screen_get_root_window(screen);
    ::Window root = GDK_WINDOW_XID(root_window);
    GdkVisual* visual = gdk_window_get_visual(gw);
    if (gdk_visual_get_depth(visual) != gdk_visual_get_depth(gdk_window_get_visual(root_window))) return;
    gdk_x11_display_error_trap_push(gd);
    Pixmap pixmap = XCreatePixmap(d, root, unsigned(width), unsigned(height), unsigned(gdk_visual_get_depth(visual)));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, 0);  // black where the place leaves the screen
    XFillRectangle(d, pixmap, gc, 0, 0, unsigned(width), unsigned(height));
    XSetSubwindowMode(d, gc, IncludeInferiors);
    XCopyArea(d, root, pixmap, gc, x, y, unsigned(width), unsigned(height), 0, 0);
    XFreeGC(d, gc);
    if (gdk_x11_display_error_trap_pop(gd)) return;
    cairo_surface_t* picture = cairo_xlib_surface_create(d, pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
    static cairo_user_data_key_t pixmap_key;
    struct Owned {
        Display* d;
        Pixmap pixmap;
    };
    cairo_surface_set_user_data(picture, &pixmap_key, new Owned{d, pixmap}, [](void* p) {
        auto* o = static_cast<Owned*>(p);
        XFreePixmap(o->d, o->pixmap);
        delete o;
    });
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(picture);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, s, s);  // window units to the picture's pixels
    cairo_pattern_set_matrix(pattern, &m);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gw, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(picture);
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

// Development: KV_DEV set to anything but "" or "0". Automation and development
// keep WebKit's context menu and inspector; users get neither.
bool developing(bool automation) {
    const char* dev = g_getenv("KV_DEV");
    return automation || (dev && *dev && !g_str_equal(dev, "0"));
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // handled: no menu
}

WebKitSettings* make_settings(bool automation, Compositing compositing) {
    // Automation uses WebKit's mock camera and microphone unless KV_MOCK_MEDIA=0
    // asks for the real devices of the sound server (and cameras) it runs with.
    const char* mock_env = g_getenv("KV_MOCK_MEDIA");
    bool mock = mock_env ? (*mock_env && !g_str_equal(mock_env, "0")) : automation;
    bool console = automation || g_getenv("KV_PAGE_CONSOLE");
    WebKitSettings* settings = WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS,
        "enable-media-stream", TRUE,
        "enable-mediasource", TRUE,
        "enable-webaudio", TRUE,
        "enable-webgl", TRUE,
        "media-playback-requires-user-gesture", FALSE,
        "enable-developer-extras", developing(automation) ? TRUE : FALSE,
        "enable-mock-capture-devices", mock ? TRUE : FALSE,
        "enable-write-console-messages-to-stdout", console ? TRUE : FALSE,
        "javascript-can-access-clipboard", TRUE,
        "enable-back-forward-navigation-gestures", FALSE,
        nullptr));
    if (compositing != Compositing::WebKitDefault)
        webkit_settings_set_hardware_acceleration_policy(settings, compositing == Compositing::On
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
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

WebKitWebView* make_view(App::Impl& app, const std::string& label, bool transparent) {
    WebKitUserContentManager* ucm = make_content_manager(label);
    WebKitSettings* settings = make_settings(app.options.automation, compositing_for_view(app.compositing, transparent));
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
    if (!developing(app.options.automation)) g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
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

    GtkWidget* w = gtk_window_new(r.override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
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

    WebKitWebView* view = make_view(app, r.label, r.transparent);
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
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), label_copy);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), label_copy);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), label_copy);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), label_copy);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), label_copy);

    app.windows[r.label] = win;
    std::string uri = std::string(kAppOrigin) + "/" + r.url;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_realize(w);
    if (r.screen_backdrop) set_screen_backdrop(w, r);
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

// An ask is carried out (or overruled) once what is on screen moved away
// from what was there when it was asked.
void settle(Window::Impl::Asked& k, int now_a, int now_b) {
    if (k.pending && (now_a != k.seen_a || now_b != k.seen_b)) k.pending = false;
}

// Notes an ask of a shown window, against what is on screen now.
void note_ask(Window::Impl& wi, Window::Impl::Asked& k, bool place, int a, int b) {
    GdkWindow* gw = gtk_widget_get_window(wi.window);
    if (!gw || !gtk_widget_get_visible(wi.window) || wi.hidden) return;
    GdkRectangle now;
    gdk_window_get_frame_extents(gw, &now);
    const int now_a = place ? now.x : now.width, now_b = place ? now.y : now.height;
    settle(k, now_a, now_b);
    if (!k.pending) {
        k.seen_a = now_a;
        k.seen_b = now_b;
        k.pending = true;
    }
    k.a = a;
    k.b = b;
}

// The window's frame on screen, with a place or size asked of it that is not carried out yet.
GdkRectangle current_frame(Window::Impl& wi, GdkWindow* gw) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    settle(wi.asked_place, r.x, r.y);
    settle(wi.asked_size, r.width, r.height);
    if (wi.asked_place.pending) r.x = wi.asked_place.a, r.y = wi.asked_place.b;
    if (wi.asked_size.pending) r.width = wi.asked_size.a, r.height = wi.asked_size.b;
    return r;
}

}  // namespace

Outcome Window::show() {
    return on_window_status(*this, [](Impl& wi) {
        // The window manager places a window that maps anew unless it states
        // its place, which GTK leaves out once the window's size changed: a
        // window hidden by hide() is asked for its place before it maps.
        if (wi.hidden) gtk_window_move(GTK_WINDOW(wi.window), wi.hidden->frame.x, wi.hidden->frame.y);
        gtk_widget_show(wi.window);
        // Asked once more now that it is mapped: a window whose size changed
        // while hidden is otherwise mapped where it was before.
        if (wi.hidden) gtk_window_move(GTK_WINDOW(wi.window), wi.hidden->frame.x, wi.hidden->frame.y);
        std::optional<Impl::Hidden> was = wi.hidden;
        wi.hidden.reset();
        if (was) {
            // Until the window system maps it there, reads answer that frame.
            note_ask(wi, wi.asked_place, true, was->frame.x, was->frame.y);
            note_ask(wi, wi.asked_size, false, was->frame.width, was->frame.height);
        }
        if (wi.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(wi.window), TRUE);
    });
}
Outcome Window::hide() {
    return on_window_status(*this, [](Impl& wi) {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        if (gw && gtk_widget_get_visible(wi.window) && !wi.hidden) {
            Impl::Hidden h;
            h.frame = current_frame(wi, gw);
            wi.hidden = h;
            wi.asked_place.pending = wi.asked_size.pending = false;
        }
        gtk_widget_hide(wi.window);
    });
}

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
        // Focus only: a hidden window is not shown, a minimised one not restored.
        if (!gtk_widget_get_visible(wi.window)) return;
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED)) return;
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
        if (wi.hidden) {
            wi.hidden->frame.width = w;
            wi.hidden->frame.height = h;
        } else {
            note_ask(wi, wi.asked_size, false, w, h);
        }
    });
}
Outcome Window::set_position(double x, double y) {
    return on_window_status(*this, [=](Impl& wi) {
        int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
        gtk_window_move(GTK_WINDOW(wi.window), ix, iy);
        if (wi.hidden) {
            wi.hidden->frame.x = ix;
            wi.hidden->frame.y = iy;
        } else {
            note_ask(wi, wi.asked_place, true, ix, iy);
        }
    });
}
Outcome Window::set_always_on_top(bool on) {
    return on_window_status(*this, [=](Impl& wi) {
        wi.always_on_top = on;
        gtk_window_set_keep_above(GTK_WINDOW(wi.window), on);
    });
}
Outcome Window::raise() {
    return on_window_status(*this, [](Impl& wi) {
        if (GdkWindow* gw = gtk_widget_get_window(wi.window); gw && gtk_widget_get_visible(wi.window))
            gdk_window_raise(gw);
    });
}
Outcome Window::set_ignore_cursor_events(bool on) {
    return on_window_status(*this, [=](Impl& wi) {
        wi.ignore_cursor = on;
        apply_pass_through(wi);
    });
}
Outcome Window::set_shape(const std::vector<ShapeRect>& rects) {
    return on_window_status(*this, [&](Impl& wi) {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        if (!gw) return;
        if (rects.empty()) {
            gdk_window_shape_combine_region(gw, nullptr, 0, 0);
            return;
        }
        cairo_region_t* region = cairo_region_create();
        for (const ShapeRect& r : rects) {
            if (r.width <= 0 || r.height <= 0) continue;
            cairo_rectangle_int_t c{r.x, r.y, r.width, r.height};
            cairo_region_union_rectangle(region, &c);
        }
        gdk_window_shape_combine_region(gw, region, 0, 0);
        cairo_region_destroy(region);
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
        if (wi.hidden) return std::pair{static_cast<int>(wi.hidden->frame.x * s), static_cast<int>(wi.hidden->frame.y * s)};
        if (!gw) {
            int x, y;
            gtk_window_get_position(GTK_WINDOW(wi.window), &x, &y);
            return std::pair{static_cast<int>(x * s), static_cast<int>(y * s)};
        }
        GdkRectangle r = current_frame(wi, gw);
        return std::pair{static_cast<int>(r.x * s), static_cast<int>(r.y * s)};
    });
}
Result<std::pair<int, int>> Window::outer_size() {
    return on_window<std::pair<int, int>>(*this, [](Impl& wi) -> Result<std::pair<int, int>> {
        GdkWindow* gw = gtk_widget_get_window(wi.window);
        double s = gdk_scale(wi.window);
        if (wi.hidden)
            return std::pair{static_cast<int>(wi.hidden->frame.width * s), static_cast<int>(wi.hidden->frame.height * s)};
        if (!gw) {
            int w, h;
            gtk_window_get_size(GTK_WINDOW(wi.window), &w, &h);
            return std::pair{static_cast<int>(w * s), static_cast<int>(h * s)};
        }
        GdkRectangle r = current_frame(wi, gw);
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
