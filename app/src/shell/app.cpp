#include "shell/app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/app_impl.h"
#include "shell/asset.h"
#include "shell/mainloop.h"
#include "shell/pages.h"
#include "shell/slice_stream.h"

namespace kv::shell {

// ---- Reply ------------------------------------------------------------------------

Reply::Reply(Fn fn) : fn_(std::move(fn)) {}
Reply::Reply(Reply&& o) noexcept : fn_(std::move(o.fn_)) { o.fn_ = nullptr; }
Reply& Reply::operator=(Reply&& o) noexcept {
    if (this != &o) {
        if (fn_) fn_(false, "\"command ended without an answer\"");
        fn_ = std::move(o.fn_);
        o.fn_ = nullptr;
    }
    return *this;
}
Reply::~Reply() {
    if (fn_) fn_(false, "\"command ended without an answer\"");
}
void Reply::ok(std::string json) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    fn(true, std::move(json));
}
void Reply::err(std::string_view text) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    std::string json;
    json::append_string(json, text);
    fn(false, std::move(json));
}
void Reply::abandon() { fn_ = nullptr; }

// ---- scheme plumbing ------------------------------------------------------------

namespace {

void finish_request(WebKitURISchemeRequest* request, HttpResponse r) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (r.file || r.file_pieces) {
        if (r.file) {
            stream = open_slice_stream(r.file->path, r.file->offset, r.file->length);
            length = static_cast<gint64>(r.file->length);
        } else {
            length = static_cast<gint64>(pieces_length(r.file_pieces->pieces));
            stream = open_pieces_stream(r.file_pieces->path, std::move(r.file_pieces->pieces));
        }
        if (!stream) {
            r = HttpResponse::empty(404);
            r.headers = {{"Access-Control-Allow-Origin", "*"}};
        }
    }
    if (!stream) {
        length = static_cast<gint64>(r.body.size());
        auto* copy = new std::string(std::move(r.body));
        GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : r.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

// A responder that finishes `request` on the main thread.
Responder make_responder(WebKitURISchemeRequest* request) {
    g_object_ref(request);
    return Responder([request](HttpResponse r) {
        auto finish = [request, r = std::move(r)]() mutable {
            finish_request(request, std::move(r));
            g_object_unref(request);
        };
        if (is_main_thread())
            finish();
        else
            post_to_main(std::move(finish));
    });
}

std::string uri_path(const char* uri, std::string_view scheme) {
    // scheme://host/path?query -> /path?query
    std::string_view u(uri);
    u.remove_prefix(std::min(u.size(), scheme.size() + 3));
    auto slash = u.find('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(u.substr(slash));
}

void on_app_page(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = uri_path(uri, "kestrelvane");
    HttpResponse r;
    if (const pages::EmbeddedFile* f = pages::lookup(path)) {
        try {
            r.body = pages::inflate(*f);
            r.content_type = std::string(pages::media_type(f->key));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[kestrelvane] %s\n", e.what());
            r = HttpResponse::empty(500);
        }
    } else {
        r = HttpResponse::empty(404);
    }
    finish_request(request, std::move(r));
}

void on_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    Headers h = request_headers(request);
    auto range = h.find("range");
    finish_request(request, serve_asset(uri_path(uri, "asset"), range == h.end() ? "" : range->second));
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) { handle_ipc_request(App::get().impl(), request); }

void on_custom(WebKitURISchemeRequest* request, gpointer data) {
    auto* handler = static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    req.uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.headers = request_headers(request);
    if (req.method != "GET" && req.method != "HEAD") req.body = request_body(request);
    (*handler)(std::move(req), make_responder(request));
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "[kestrelvane] web process terminated (%d)\n", static_cast<int>(reason));
    if (App::get().options().automation) App::get().exit_now(1);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    return build_automation_view(App::get().impl());
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    const Identity& id = App::get().context().identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, id.package_name.c_str());
    webkit_application_info_set_version(info, 0, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

gboolean on_signal(gpointer) {
    App::get().request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
}

std::filesystem::path self_exe() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace


Headers request_headers(WebKitURISchemeRequest* request) {
    Headers out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    if (!h) return out;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        out[key] = value;
    }
    return out;
}

std::string request_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return body;
    char buf[256 * 1024];
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    g_object_unref(in);
    return body;
}

MonitorInfo monitor_info(GdkDisplay* display, GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.x = g.x * s;
    info.y = g.y * s;
    info.width = g.width * s;
    info.height = g.height * s;
    info.scale = s;
    info.primary = m == gdk_display_get_primary_monitor(display);
    return info;
}


// ---- App -------------------------------------------------------------------------------

App::App() : impl_(std::make_unique<Impl>()) {}

App& App::get() {
    static App* app = new App();
    return *app;
}

App::Impl& App::impl() { return *impl_; }
const AppContext& App::context() const { return impl_->context; }
const Options& App::options() const { return impl_->options; }

void App::set_options(Options o) { impl_->options = o; }
void App::set_context(AppContext ctx) { impl_->context = std::move(ctx); }
void App::set_invoke_handler(InvokeHandler h) { impl_->invoke = std::move(h); }
void App::register_scheme(std::string name, SchemeHandler h) { impl_->schemes[std::move(name)] = std::move(h); }
void App::set_window_event_hook(std::function<void(const std::string&, WindowEventKind)> h) {
    impl_->window_hook = std::move(h);
}
void App::set_setup(std::function<Outcome()> setup) { impl_->setup = std::move(setup); }
void App::set_run_event_handler(std::function<void(ExitRequest&)> h) { impl_->run_event = std::move(h); }

void App::run(int argc, char** argv) {
    Impl& d = *impl_;
    d.argc = argc;
    d.argv = argv;
    mark_main_thread();

    // WebKit's MediaRecorder needs our autovideoflip element; put its folder on
    // the plugin path before GStreamer starts in the web process.
#ifdef KV_GST_PLUGIN_DIR
    {
        std::string dirs = KV_GST_PLUGIN_DIR;
        std::error_code ec;
        auto beside = self_exe().parent_path() / "gst-plugins";
        if (std::filesystem::exists(beside, ec)) dirs = beside.string() + ":" + dirs;
        if (const char* old = std::getenv("GST_PLUGIN_PATH"); old && *old) dirs += std::string(":") + old;
        setenv("GST_PLUGIN_PATH", dirs.c_str(), 1);
    }
#endif
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while building Kestrelvane: cannot open the display\n");
        std::exit(1);
    }
    // Asked once, before the first view is made: every view takes the same choice.
    {
        GdkDisplay* display = gdk_display_get_default();
        const char* name = display ? gdk_display_get_name(display) : nullptr;
        CompositingChoice choice =
            choose_compositing(g_getenv("KV_ACCEL"), [name] { return probe_gl_renderer(name); });
        d.compositing = choice.mode;
        std::fprintf(stderr, "[shell] %s\n", choice.why.c_str());
    }
    g_set_prgname(d.context.identity.package_name.c_str());
    g_set_application_name(d.context.identity.product_name.c_str());

    d.web = webkit_web_context_new();
    webkit_web_context_set_cache_model(d.web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(d.web);
    webkit_web_context_register_uri_scheme(d.web, "kestrelvane", on_app_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "kestrelvane");
    webkit_web_context_register_uri_scheme(d.web, "ipc", on_ipc, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
    webkit_web_context_register_uri_scheme(d.web, "asset", on_asset, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "asset");
    for (auto& [name, handler] : d.schemes) {
        webkit_web_context_register_uri_scheme(d.web, name.c_str(), on_custom, &handler, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
    }
    if (d.options.automation) {
        webkit_web_context_set_automation_allowed(d.web, TRUE);
        g_signal_connect(d.web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    if (!d.context.icons.empty()) {
        GList* list = nullptr;
        for (const Icon& icon : d.context.icons) {
            GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4);
            g_bytes_unref(bytes);
            list = g_list_append(list, pb);
        }
        gtk_window_set_default_icon_list(list);
        g_list_free_full(list, g_object_unref);
    }

    g_unix_signal_add(SIGINT, on_signal, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);

    // The set-up step runs once, on the main thread, before any other event.
    if (d.setup) {
        Outcome s = d.setup();
        if (!s) {
            std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    gtk_main();
    exit_now(0);
}

void App::request_exit(std::optional<int> code) {
    run_on_main([this, code] {
        ExitRequest req{code, false};
        if (impl_->run_event) impl_->run_event(req);
        if (req.prevented) return;
        if (code && *code == kRestartCode) {
            restart();
            return;
        }
        exit_now(code.value_or(0));
    });
}

void App::exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void App::restart() {
    if (!is_main_thread()) {
        request_exit(kRestartCode);
        return;
    }
    std::filesystem::path exe = self_exe();
    std::fflush(stdout);
    std::fflush(stderr);
    // Close every descriptor but the standard ones so the new process starts clean.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(exe.c_str(), impl_->argv);
    std::fprintf(stderr, "[kestrelvane] restart failed: %s\n", std::strerror(errno));
    std::_Exit(1);
}

WindowPtr App::find_window(const std::string& label) {
    WindowPtr out;
    run_on_main([&] {
        auto it = impl_->windows.find(label);
        if (it != impl_->windows.end()) out = it->second;
    });
    return out;
}

std::vector<WindowPtr> App::windows() {
    std::vector<WindowPtr> out;
    run_on_main([&] {
        for (auto& [label, w] : impl_->windows) out.push_back(w);
    });
    return out;
}

Result<WindowPtr> App::create_window(const WindowRecipe& recipe) {
    Result<WindowPtr> out = fail("window not created");
    run_on_main([&] { out = build_window(*impl_, recipe); });
    return out;
}

std::vector<MonitorInfo> App::monitors() {
    std::vector<MonitorInfo> out;
    run_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        int n = gdk_display_get_n_monitors(display);
        bool primary = gdk_display_get_primary_monitor(display) != nullptr;
        for (int i = 0; i < n; ++i) {
            MonitorInfo info = monitor_info(display, gdk_display_get_monitor(display, i));
            if (!primary && i == 0) info.primary = true;
            out.push_back(info);
        }
    });
    return out;
}

bool App::composited() {
    bool out = false;
    run_on_main([&] {
        if (GdkScreen* screen = gdk_screen_get_default()) out = gdk_screen_is_composited(screen) != 0;
    });
    return out;
}

// ---- events ------------------------------------------------------------------------------

WindowPtr App::Impl::window_for_view(WebKitWebView* view) {
    for (auto& [label, w] : windows)
        if (w->impl()->view == view) return w;
    return nullptr;
}

void App::Impl::deliver(Window& w, const std::string& event, const std::string& payload_json) {
    Window::Impl* wi = w.impl();
    if (!wi->view) return;
    std::string ids;
    for (auto& l : wi->listeners)
        if (l.event == event) {
            if (!ids.empty()) ids += ',';
            ids += std::to_string(l.handler);
        }
    if (ids.empty()) return;
    std::string script = "window.__KV_INTERNALS__&&window.__KV_INTERNALS__.dispatch(";
    json::append_string(script, event);
    script += ",[" + ids + "],";
    script += payload_json.empty() ? "null" : payload_json;
    script += ")";
    webkit_web_view_evaluate_javascript(wi->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

Outcome App::emit(const std::string& event, const std::string& payload_json) {
    std::vector<std::function<void(const std::string&)>> natives;
    {
        std::lock_guard lock(impl_->native_mu);
        for (auto& [id, l] : impl_->native_listeners)
            if (l.first == event) natives.push_back(l.second);
    }
    for (auto& fn : natives) fn(payload_json);
    auto deliver_all = [this, event, payload_json] {
        for (auto& [label, w] : impl_->windows) impl_->deliver(*w, event, payload_json);
    };
    if (is_main_thread())
        deliver_all();
    else
        post_to_main(std::move(deliver_all));
    return ok();
}

Outcome App::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
    auto deliver_one = [this, label, event, payload_json] {
        auto it = impl_->windows.find(label);
        if (it != impl_->windows.end()) impl_->deliver(*it->second, event, payload_json);
    };
    if (is_main_thread())
        deliver_one();
    else
        post_to_main(std::move(deliver_one));
    return ok();
}

std::uint64_t App::listen_native(const std::string& event, std::function<void(const std::string&)> fn) {
    std::lock_guard lock(impl_->native_mu);
    std::uint64_t id = impl_->next_native_id++;
    impl_->native_listeners[id] = {event, std::move(fn)};
    return id;
}

void App::unlisten_native(std::uint64_t id) {
    std::lock_guard lock(impl_->native_mu);
    impl_->native_listeners.erase(id);
}

void App::Impl::window_destroyed(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    WindowPtr keep = it->second;
    windows.erase(it);
    if (window_hook) window_hook(label, WindowEventKind::Destroyed);
    // The last window gone raises an exit request, which the run-event handler decides on.
    if (windows.empty()) App::get().request_exit(std::nullopt);
}

// Exposed for window.cpp.
void connect_view_signals(WebKitWebView* view) {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace kv::shell
