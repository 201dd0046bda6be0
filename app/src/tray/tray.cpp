#include "tray/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "lifecycle/quit.h"
#include "shell/app.h"
#include "shell/pool.h"
#include "windows/windows.h"

namespace kv::tray {
namespace {

struct Item {
    const char* id;
    const char* text;
    guint accel_key;  // 0: no accelerator shown
    GdkModifierType accel_mods;
};

// The items never change after set-up. The accelerators are labels only; the
// system-wide shortcut is the separate key grab.
constexpr Item kItems[] = {
    {"new", "New Recording", GDK_KEY_2, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
    {"compress", "Compress Video\u2026", 0, GdkModifierType(0)},
    {"perms", "Permissions\u2026", 0, GdkModifierType(0)},
    {"stop", "Stop Recording", 0, GdkModifierType(0)},
    {"quit", "Quit Kestrelvane", GDK_KEY_q, GDK_CONTROL_MASK},
};

AppIndicator* g_indicator = nullptr;  // lives as long as the process

void on_activate(GtkMenuItem*, gpointer id) { handle_tray_menu_event(static_cast<const char*>(id)); }

// Writes the icon where the tray host can read it (the indicator takes a file
// name, not pixels). Answers the file's path, or empty on failure.
std::string write_icon(const shell::Icon& icon) {
    std::string dir = std::string(g_get_user_runtime_dir()) + "/" + shell::App::get().context().identity.identifier;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "[tray] cannot create %s: %s\n", dir.c_str(), g_strerror(errno));
        return "";
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                              icon.width * 4);
    g_bytes_unref(bytes);
    std::string final_path = dir + "/kestrelvane-tray.png";
    std::string tmp = final_path + ".tmp-" + std::to_string(getpid());
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pb, tmp.c_str(), "png", &error, nullptr);
    g_object_unref(pb);
    if (!saved || g_rename(tmp.c_str(), final_path.c_str()) != 0) {
        std::fprintf(stderr, "[tray] cannot write the icon: %s\n", error ? error->message : g_strerror(errno));
        if (error) g_error_free(error);
        g_unlink(tmp.c_str());
        return "";
    }
    return final_path;
}

}  // namespace

Outcome build_tray() {
    const auto& icon = shell::App::get().context().default_icon;
    if (!icon) return fail("no icon");

    GtkWidget* menu = gtk_menu_new();
    // The accelerators are shown, never active: the group belongs to no window.
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    g_object_unref(accels);
    for (const Item& item : kItems) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text);
        if (item.accel_key)
            gtk_widget_add_accelerator(mi, "activate", accels, item.accel_key, item.accel_mods, GTK_ACCEL_VISIBLE);
        g_signal_connect(mi, "activate", G_CALLBACK(on_activate), const_cast<char*>(item.id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);

    // The icon goes by its file's path, not by a name in an added theme folder:
    // the indicator's fallback for desktops without a tray host reads past the
    // end of the theme's search path when a theme folder is set.
    std::string path = write_icon(*icon);
    g_indicator = app_indicator_new("tray", path.empty() ? "kestrelvane" : path.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!g_indicator) return fail("cannot create the tray icon");
    app_indicator_set_menu(g_indicator, GTK_MENU(menu));
    app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
}

void handle_tray_menu_event(std::string_view id) {
    if (id == "new") {
        (void)win::show_recorder_window();
    } else if (id == "compress") {
        // Replacing the compressor waits for the old window, which the main
        // thread must stay free to destroy.
        shell::spawn_task([] { (void)win::show_compressor_window(std::nullopt); });
    } else if (id == "perms") {
        (void)win::show_permissions_window();
    } else if (id == "stop") {
        (void)shell::App::get().emit("stop-record", "null");
    } else if (id == "quit") {
        life::request_quit();
    }
}

}  // namespace kv::tray
