// Showing a file in the desktop's file manager.
#include <gio/gio.h>

#include <filesystem>

#include "shell/reveal.h"

namespace kv::shell {

void reveal_in_file_manager(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const char* uris[] = {uri, nullptr};
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
            nullptr);
        if (r) {
            shown = true;
            g_variant_unref(r);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return;
    std::error_code ec;
    std::filesystem::path p(path);
    std::filesystem::path folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
    GFile* dir = g_file_new_for_path(folder.c_str());
    char* dir_uri = g_file_get_uri(dir);
    g_object_unref(dir);
    g_app_info_launch_default_for_uri(dir_uri, nullptr, nullptr);
    g_free(dir_uri);
}

}  // namespace kv::shell
