// The shell's own commands ("plugin:<area>|<command>") that pages call
// through the global API: events, windows, dialogs, the opener, paths, the
// application's identity and web views. The grant is checked before these run.
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "shell/acl.h"
#include "shell/app_impl.h"
#include "shell/chosen_paths.h"
#include "shell/mainloop.h"
#include "shell/reveal.h"

namespace fs = std::filesystem;

namespace kv::shell {
namespace {

using json::Value;

const Value* arg(const Invocation& inv, std::string_view key) {
    if (inv.raw()) return nullptr;
    const Value* v = std::get<0>(inv.payload).find(key);
    return v && !v->is_null() ? v : nullptr;
}

std::string arg_text(const Invocation& inv, std::string_view key, std::string fallback = {}) {
    const Value* v = arg(inv, key);
    return v && v->kind() == Value::Kind::String ? v->as_string() : fallback;
}

bool arg_bool(const Invocation& inv, std::string_view key, bool fallback = false) {
    const Value* v = arg(inv, key);
    return v && v->kind() == Value::Kind::Boolean ? v->as_bool() : fallback;
}

bool is_number(const Value* v) {
    return v && (v->kind() == Value::Kind::U64 || v->kind() == Value::Kind::I64 || v->kind() == Value::Kind::F64);
}

std::string json_text(std::string_view s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

void ok_bool(Invocation& inv, bool b) { inv.reply.ok(b ? "true" : "false"); }

std::string monitor_json(const MonitorInfo& m) {
    std::string o = "{\"name\":" + json_text(m.name) + ",\"size\":{\"width\":" + std::to_string(m.width) +
                    ",\"height\":" + std::to_string(m.height) + "},\"position\":{\"x\":" + std::to_string(m.x) +
                    ",\"y\":" + std::to_string(m.y) + "},\"workArea\":{\"position\":{\"x\":" + std::to_string(m.x) +
                    ",\"y\":" + std::to_string(m.y) + "},\"size\":{\"width\":" + std::to_string(m.width) +
                    ",\"height\":" + std::to_string(m.height) + "}},\"scaleFactor\":";
    json::append_double(o, m.scale);
    return o + "}";
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.')) return false;
    return true;
}

// ---- events ----------------------------------------------------------------------

bool event_command(App::Impl& app, std::string_view cmd, Invocation& inv) {
    std::string event = arg_text(inv, "event");
    if (cmd == "listen" || cmd == "unlisten") {
        if (!valid_event_name(event)) {
            inv.reply.err("invalid event name");
            return true;
        }
        auto it = app.windows.find(inv.window_label);
        if (it == app.windows.end()) {
            inv.reply.err("window not found");
            return true;
        }
        auto& listeners = it->second->impl()->listeners;
        const Value* id = arg(inv, cmd == "listen" ? "handler" : "eventId");
        if (!id || id->kind() != Value::Kind::U64) {
            inv.reply.err("invalid handler id");
            return true;
        }
        if (cmd == "listen") {
            listeners.push_back({id->as_u64(), event});
            inv.reply.ok(std::to_string(id->as_u64()));
        } else {
            std::erase_if(listeners, [&](const PageListener& l) { return l.handler == id->as_u64(); });
            inv.reply.ok_null();
        }
        return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
        // Events named "kv://..." are the shell's own (close requests, focus).
        if (!valid_event_name(event) || event.rfind("kv://", 0) == 0) {
            inv.reply.err("invalid event name");
            return true;
        }
        const Value* payload = arg(inv, "payload");
        std::string text = payload ? json::to_compact(*payload) : "null";
        if (cmd == "emit") {
            (void)App::get().emit(event, text);
        } else {
            const Value* target = arg(inv, "target");
            std::string label;
            if (target && target->kind() == Value::Kind::String) label = target->as_string();
            if (target && target->kind() == Value::Kind::Object)
                if (const Value* l = target->find("label"); l && l->kind() == Value::Kind::String) label = l->as_string();
            (void)App::get().emit_to(label, event, text);
        }
        inv.reply.ok_null();
        return true;
    }
    return false;
}

// ---- windows ---------------------------------------------------------------------

void reply_status(Invocation& inv, const Outcome& s) {
    if (s)
        inv.reply.ok_null();
    else
        inv.reply.err(s.error());
}

void reply_pair(Invocation& inv, const Result<std::pair<int, int>>& r, const char* a, const char* b) {
    if (!r) {
        inv.reply.err(r.error());
        return;
    }
    inv.reply.ok(std::string("{\"") + a + "\":" + std::to_string(r->first) + ",\"" + b +
                 "\":" + std::to_string(r->second) + "}");
}

// Reads {type:"Logical"|"Physical", width/height or x/y} (also Tauri's
// {Logical:{...}} form) and converts to logical units with `scale`.
bool read_dims(const Value* v, const char* a, const char* b, double scale, double& x, double& y) {
    if (!v || v->kind() != Value::Kind::Object) return false;
    const Value* body = v;
    bool physical = false;
    if (const Value* t = v->find("type"); t && t->kind() == Value::Kind::String) physical = t->as_string() == "Physical";
    if (const Value* l = v->find("Logical")) body = l;
    if (const Value* p = v->find("Physical")) {
        body = p;
        physical = true;
    }
    const Value* va = body->find(a);
    const Value* vb = body->find(b);
    if (!is_number(va) || !is_number(vb)) return false;
    x = va->number();
    y = vb->number();
    if (physical && scale > 0) {
        x /= scale;
        y /= scale;
    }
    return true;
}

bool window_command(App::Impl& app, std::string_view cmd, Invocation& inv) {
    if (cmd == "get_all_windows") {
        std::string out = "[";
        for (auto& [label, w] : app.windows) {
            if (out.size() > 1) out += ',';
            out += json_text(label);
        }
        inv.reply.ok(out + "]");
        return true;
    }
    if (cmd == "available_monitors" || cmd == "primary_monitor") {
        auto mons = App::get().monitors();
        if (cmd == "primary_monitor") {
            for (auto& m : mons)
                if (m.primary) {
                    inv.reply.ok(monitor_json(m));
                    return true;
                }
            inv.reply.ok_null();
            return true;
        }
        std::string out = "[";
        for (auto& m : mons) {
            if (out.size() > 1) out += ',';
            out += monitor_json(m);
        }
        inv.reply.ok(out + "]");
        return true;
    }
    if (cmd == "monitor_from_point") {
        const Value* x = arg(inv, "x");
        const Value* y = arg(inv, "y");
        if (!is_number(x) || !is_number(y)) {
            inv.reply.err("invalid point");
            return true;
        }
        for (auto& m : App::get().monitors())
            if (x->number() >= m.x && x->number() < m.x + m.width && y->number() >= m.y &&
                y->number() < m.y + m.height) {
                inv.reply.ok(monitor_json(m));
                return true;
            }
        inv.reply.ok_null();
        return true;
    }
    if (cmd == "cursor_position") {
        GdkDisplay* d = gdk_display_get_default();
        GdkDevice* p = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
        int x = 0, y = 0;
        gdk_device_get_position(p, nullptr, &x, &y);
        inv.reply.ok("{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}");
        return true;
    }
    if (cmd == "activity_name" || cmd == "scene_identifier") {  // mobile platforms only
        inv.reply.ok_null();
        return true;
    }

    std::string label = arg_text(inv, "label", inv.window_label);
    auto it = app.windows.find(label);
    if (it == app.windows.end()) {
        inv.reply.err("window not found");
        return true;
    }
    Window& w = *it->second;
    Window::Impl& wi = *w.impl();
    GtkWindow* gw = GTK_WINDOW(wi.window);
    GdkWindow* gdkw = gtk_widget_get_window(wi.window);
    auto state = [&] { return gdkw ? gdk_window_get_state(gdkw) : GdkWindowState(0); };

    if (cmd == "close") return reply_status(inv, w.close()), true;
    if (cmd == "destroy") return reply_status(inv, w.destroy()), true;
    if (cmd == "show") return reply_status(inv, w.show()), true;
    if (cmd == "hide") return reply_status(inv, w.hide()), true;
    if (cmd == "center") return reply_status(inv, w.center()), true;
    if (cmd == "set_focus") return reply_status(inv, w.set_focus()), true;
    if (cmd == "start_dragging") return reply_status(inv, w.start_dragging()), true;
    if (cmd == "set_always_on_top") return reply_status(inv, w.set_always_on_top(arg_bool(inv, "value"))), true;
    if (cmd == "set_title") return reply_status(inv, w.set_title(arg_text(inv, "value"))), true;
    if (cmd == "internal_toggle_maximize") {
        if (state() & GDK_WINDOW_STATE_MAXIMIZED)
            gtk_window_unmaximize(gw);
        else
            gtk_window_maximize(gw);
        inv.reply.ok_null();
        return true;
    }
    if (cmd == "set_size" || cmd == "set_position") {
        double scale = gtk_widget_get_scale_factor(wi.window);
        double a = 0, b = 0;
        bool size = cmd == "set_size";
        if (!read_dims(arg(inv, "value"), size ? "width" : "x", size ? "height" : "y", scale, a, b)) {
            inv.reply.err(size ? "invalid size" : "invalid position");
            return true;
        }
        reply_status(inv, size ? w.set_size(a, b) : w.set_position(a, b));
        return true;
    }
    if (cmd == "title") {
        auto t = w.title();
        t ? inv.reply.ok(json_text(*t)) : inv.reply.err(t.error());
        return true;
    }
    if (cmd == "scale_factor") {
        std::string s;
        json::append_double(s, gtk_widget_get_scale_factor(wi.window));
        inv.reply.ok(s);
        return true;
    }
    if (cmd == "inner_size") return reply_pair(inv, w.inner_size(), "width", "height"), true;
    if (cmd == "outer_size") return reply_pair(inv, w.outer_size(), "width", "height"), true;
    if (cmd == "inner_position") return reply_pair(inv, w.inner_position(), "x", "y"), true;
    if (cmd == "outer_position") return reply_pair(inv, w.outer_position(), "x", "y"), true;
    if (cmd == "current_monitor") {
        auto m = w.current_monitor();
        m ? inv.reply.ok(monitor_json(*m)) : inv.reply.ok_null();
        return true;
    }
    if (cmd == "is_visible") return ok_bool(inv, gtk_widget_get_visible(wi.window)), true;
    if (cmd == "is_focused") return ok_bool(inv, gtk_window_is_active(gw)), true;
    if (cmd == "is_maximized") return ok_bool(inv, state() & GDK_WINDOW_STATE_MAXIMIZED), true;
    if (cmd == "is_minimized") return ok_bool(inv, state() & GDK_WINDOW_STATE_ICONIFIED), true;
    if (cmd == "is_fullscreen") return ok_bool(inv, state() & GDK_WINDOW_STATE_FULLSCREEN), true;
    if (cmd == "is_decorated") return ok_bool(inv, gtk_window_get_decorated(gw)), true;
    if (cmd == "is_resizable") return ok_bool(inv, gtk_window_get_resizable(gw)), true;
    if (cmd == "is_always_on_top") return ok_bool(inv, wi.always_on_top), true;
    if (cmd == "is_enabled") return ok_bool(inv, gtk_widget_get_sensitive(wi.window)), true;
    if (cmd == "is_closable") return ok_bool(inv, gtk_window_get_deletable(gw)), true;
    if (cmd == "is_maximizable") return ok_bool(inv, gtk_window_get_resizable(gw)), true;
    if (cmd == "is_minimizable") return ok_bool(inv, true), true;
    if (cmd == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        inv.reply.ok(dark ? "\"dark\"" : "\"light\"");
        return true;
    }
    return false;
}

// ---- web views --------------------------------------------------------------------

bool webview_command(App::Impl& app, std::string_view cmd, Invocation& inv) {
    if (cmd == "get_all_webviews") {
        std::string out = "[";
        for (auto& [label, w] : app.windows) {
            if (out.size() > 1) out += ',';
            out += "{\"label\":" + json_text(label) + ",\"windowLabel\":" + json_text(label) + "}";
        }
        inv.reply.ok(out + "]");
        return true;
    }
    std::string label = arg_text(inv, "label", inv.window_label);
    auto it = app.windows.find(label);
    if (it == app.windows.end() || !it->second->impl()->view) {
        inv.reply.err("webview not found");
        return true;
    }
    GtkWidget* view = GTK_WIDGET(it->second->impl()->view);
    double s = gtk_widget_get_scale_factor(view);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    if (cmd == "webview_position")
        return inv.reply.ok("{\"x\":" + std::to_string(static_cast<int>(a.x * s)) +
                            ",\"y\":" + std::to_string(static_cast<int>(a.y * s)) + "}"),
               true;
    if (cmd == "webview_size")
        return inv.reply.ok("{\"width\":" + std::to_string(static_cast<int>(a.width * s)) +
                            ",\"height\":" + std::to_string(static_cast<int>(a.height * s)) + "}"),
               true;
    if (cmd == "internal_toggle_devtools") {
        webkit_web_inspector_show(webkit_web_view_get_inspector(it->second->impl()->view));
        inv.reply.ok_null();
        return true;
    }
    return false;
}

// ---- dialogs ---------------------------------------------------------------------

GtkWindow* parent_of(App::Impl& app, const std::string& label) {
    auto it = app.windows.find(label);
    return it != app.windows.end() && it->second->impl()->window ? GTK_WINDOW(it->second->impl()->window) : nullptr;
}

void add_filters(GtkFileChooser* chooser, const Value* filters) {
    if (!filters || filters->kind() != Value::Kind::Array) return;
    for (const Value& f : filters->as_array()) {
        if (f.kind() != Value::Kind::Object) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (const Value* n = f.find("name"); n && n->kind() == Value::Kind::String)
            gtk_file_filter_set_name(filter, n->as_string().c_str());
        if (const Value* exts = f.find("extensions"); exts && exts->kind() == Value::Kind::Array)
            for (const Value& e : exts->as_array())
                if (e.kind() == Value::Kind::String) {
                    std::string pattern = e.as_string() == "*" ? "*" : "*." + e.as_string();
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                    // GTK patterns are case-sensitive; add the upper-case form too.
                    std::string upper = pattern;
                    for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
                    if (upper != pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
                }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

struct DialogJob {
    GtkFileChooserNative* dialog;
    Reply reply;
    bool multiple;
    ChosenIn kind;
};

void on_file_dialog_response(GtkNativeDialog* d, int response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    if (response != GTK_RESPONSE_ACCEPT) {
        job->reply.ok_null();
    } else if (job->multiple) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        std::string out = "[";
        for (GSList* f = files; f; f = f->next) {
            remember_chosen_path(static_cast<char*>(f->data), job->kind);
            if (out.size() > 1) out += ',';
            out += json_text(static_cast<char*>(f->data));
        }
        g_slist_free_full(files, g_free);
        job->reply.ok(out + "]");
    } else {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        if (name) remember_chosen_path(name, job->kind);
        name ? job->reply.ok(json_text(name)) : job->reply.ok_null();
        g_free(name);
    }
    g_object_unref(job->dialog);
    delete job;
}

bool dialog_command(App::Impl& app, std::string_view cmd, Invocation& inv) {
    if (cmd == "open" || cmd == "save") {
        const Value* opts = arg(inv, "options");
        auto opt = [&](std::string_view k) -> const Value* {
            return opts && opts->kind() == Value::Kind::Object ? opts->find(k) : nullptr;
        };
        auto opt_bool = [&](std::string_view k) {
            const Value* v = opt(k);
            return v && v->kind() == Value::Kind::Boolean && v->as_bool();
        };
        auto opt_text = [&](std::string_view k) {
            const Value* v = opt(k);
            return v && v->kind() == Value::Kind::String ? v->as_string() : std::string();
        };
        bool save = cmd == "save";
        bool directory = !save && opt_bool("directory");
        bool multiple = !save && opt_bool("multiple");
        GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = opt_text("title");
        if (title.empty()) title = save ? "Save" : directory ? "Choose a folder" : "Open";
        GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parent_of(app, inv.window_label), action,
                                                              save ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, opt("filters"));
        std::string def = opt_text("defaultPath");
        if (!def.empty()) {
            std::error_code ec;
            fs::path p(def);
            if (fs::is_directory(p, ec)) {
                gtk_file_chooser_set_current_folder(chooser, p.c_str());
            } else {
                if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
                    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
                else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
            }
        }
        ChosenIn kind = save ? ChosenIn::SaveDialog : directory ? ChosenIn::FolderDialog : ChosenIn::OpenDialog;
        auto* job = new DialogJob{d, std::move(inv.reply), multiple, kind};
        g_signal_connect(d, "response", G_CALLBACK(on_file_dialog_response), job);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
        return true;
    }
    if (cmd == "message") {
        std::string buttons = arg_text(inv, "buttons", "Ok");
        std::string kind = arg_text(inv, "kind", "info");
        GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
        GtkWidget* d = gtk_message_dialog_new(parent_of(app, inv.window_label), GTK_DIALOG_MODAL, type,
                                              GTK_BUTTONS_NONE, "%s", arg_text(inv, "message").c_str());
        std::string title = arg_text(inv, "title");
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        if (buttons == "YesNo") {
            gtk_dialog_add_buttons(GTK_DIALOG(d), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
        } else if (buttons == "OkCancel") {
            gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
        } else {
            gtk_dialog_add_buttons(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK, nullptr);
        }
        auto* reply = new Reply(std::move(inv.reply));
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, int response, gpointer data) {
                             auto* r = static_cast<Reply*>(data);
                             const char* answer = response == GTK_RESPONSE_YES  ? "\"Yes\""
                                                  : response == GTK_RESPONSE_NO ? "\"No\""
                                                  : response == GTK_RESPONSE_OK ? "\"Ok\""
                                                                                : "\"Cancel\"";
                             r->ok(answer);
                             delete r;
                             gtk_widget_destroy(GTK_WIDGET(dlg));
                         }),
                         reply);
        gtk_widget_show(d);
        return true;
    }
    return false;
}

// ---- opener ------------------------------------------------------------------------

bool open_uri(const std::string& uri) {
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

bool opener_command(std::string_view cmd, Invocation& inv) {
    if (cmd == "open_url") {
        std::string url = arg_text(inv, "url");
        if (!opener_url_allowed(url)) {
            inv.reply.err("Not allowed to open url " + url);
            return true;
        }
        if (!open_uri(url)) {
            inv.reply.err("Failed to open url " + url);
            return true;
        }
        inv.reply.ok_null();
        return true;
    }
    if (cmd == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        if (const Value* ps = arg(inv, "paths"); ps && ps->kind() == Value::Kind::Array)
            for (const Value& p : ps->as_array())
                if (p.kind() == Value::Kind::String) paths.push_back(p.as_string());
        if (std::string one = arg_text(inv, "path"); !one.empty()) paths.push_back(one);
        if (paths.empty()) {
            inv.reply.err("no path given");
            return true;
        }
        for (auto& p : paths)
            if (p.find('\0') != std::string::npos) {
                inv.reply.err("the path contains a NUL character");
                return true;
            }
        for (auto& p : paths) reveal_in_file_manager(p);
        inv.reply.ok_null();
        return true;
    }
    return false;
}

// ---- paths ---------------------------------------------------------------------------

std::string base_dir(std::string_view name, const Identity& id) {
    auto env = [](const char* k) -> std::string {
        const char* v = std::getenv(k);
        return v ? v : "";
    };
    std::string home = env("HOME");
    auto xdg = [&](const char* var, const char* fallback) {
        std::string v = env(var);
        return v.empty() ? home + "/" + fallback : v;
    };
    auto user_dir = [&](GUserDirectory d) -> std::string {
        const char* p = g_get_user_special_dir(d);
        return p ? p : "";
    };
    if (name == "home") return home;
    if (name == "appData" || name == "appConfig") return xdg(name == "appData" ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME",
                                                             name == "appData" ? ".local/share" : ".config") +
                                                         "/" + id.identifier;
    if (name == "appCache") return xdg("XDG_CACHE_HOME", ".cache") + "/" + id.identifier;
    if (name == "config") return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "data") return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "cache") return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "temp") return g_get_tmp_dir();
    if (name == "video") return user_dir(G_USER_DIRECTORY_VIDEOS);
    if (name == "document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
    if (name == "audio") return user_dir(G_USER_DIRECTORY_MUSIC);
    if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
    return "";
}

bool path_command(std::string_view cmd, Invocation& inv) {
    std::string p = arg_text(inv, "path");
    auto paths = [&] {
        std::vector<std::string> out;
        if (const Value* ps = arg(inv, "paths"); ps && ps->kind() == Value::Kind::Array)
            for (const Value& v : ps->as_array())
                if (v.kind() == Value::Kind::String) out.push_back(v.as_string());
        return out;
    };
    if (cmd == "basename") {
        std::string name = fs::path(p).filename().string();
        std::string ext = arg_text(inv, "ext");
        if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            name.resize(name.size() - ext.size());
        inv.reply.ok(json_text(name));
    } else if (cmd == "dirname") {
        inv.reply.ok(json_text(fs::path(p).parent_path().string()));
    } else if (cmd == "extname") {
        std::string ext = fs::path(p).extension().string();
        if (ext.empty()) {
            inv.reply.err("the path has no extension");
            return true;
        }
        inv.reply.ok(json_text(ext.substr(1)));
    } else if (cmd == "is_absolute") {
        ok_bool(inv, fs::path(p).is_absolute());
    } else if (cmd == "join") {
        fs::path out;
        for (auto& s : paths()) out /= s;
        inv.reply.ok(json_text(out.lexically_normal().string()));
    } else if (cmd == "normalize") {
        inv.reply.ok(json_text(fs::path(p).lexically_normal().string()));
    } else if (cmd == "resolve") {
        std::error_code ec;
        fs::path out = fs::current_path(ec);
        for (auto& s : paths()) out /= s;
        inv.reply.ok(json_text(out.lexically_normal().string()));
    } else if (cmd == "resolve_directory") {
        std::string dir = base_dir(arg_text(inv, "directory"), App::get().context().identity);
        if (dir.empty()) {
            inv.reply.err("unknown path");
            return true;
        }
        if (!p.empty()) dir = (fs::path(dir) / p).lexically_normal().string();
        inv.reply.ok(json_text(dir));
    } else {
        return false;
    }
    return true;
}

bool app_command(std::string_view cmd, Invocation& inv) {
    const Identity& id = App::get().context().identity;
    if (cmd == "name") return inv.reply.ok(json_text(id.product_name)), true;
    if (cmd == "version") return inv.reply.ok(json_text(id.version)), true;
    if (cmd == "identifier") return inv.reply.ok(json_text(id.identifier)), true;
    if (cmd == "shell_version") return inv.reply.ok(json_text("kestrelvane-shell " + id.version)), true;
    if (cmd == "supports_multiple_windows") return ok_bool(inv, true), true;
    if (cmd == "bundle_type") return inv.reply.ok_null(), true;
    // No application-level events exist on this desktop; a listener is accepted
    // and never called.
    if (cmd == "register_listener" || cmd == "remove_listener") return inv.reply.ok_null(), true;
    return false;
}

}  // namespace

bool handle_shell_command(App::Impl& app, Invocation& inv) {
    std::string_view name = inv.command;
    name.remove_prefix(7);  // "plugin:"
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view area = name.substr(0, bar), cmd = name.substr(bar + 1);
    if (area == "event") return event_command(app, cmd, inv);
    if (area == "window") return window_command(app, cmd, inv);
    if (area == "webview") return webview_command(app, cmd, inv);
    if (area == "dialog") return dialog_command(app, cmd, inv);
    if (area == "opener") return opener_command(cmd, inv);
    if (area == "path") return path_command(cmd, inv);
    if (area == "app") return app_command(cmd, inv);
    return false;
}

}  // namespace kv::shell
