#include "commands/privacy.h"

#include <glib.h>

namespace kv::cmd {

std::vector<std::string> privacy_settings_command(std::string_view kind) {
    std::string panel = kind == "microphone" ? "microphone" : kind == "camera" ? "camera" : "privacy";
    return {"gnome-control-center", panel};
}

Answer open_privacy_pane(Call& call) {
    std::string kind = call.text("kind");
    auto argv = privacy_settings_command(kind);
    gchar* program = g_find_program_in_path(argv[0].c_str());
    if (program) {
        gchar* args[] = {program, argv[1].data(), nullptr};
        // The child is reaped by GLib; a failure to start is ignored.
        g_spawn_async(nullptr, args, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr);
        g_free(program);
    }
    return answer_null();
}

}  // namespace kv::cmd
