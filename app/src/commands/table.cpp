// The command table: every page command the dispatcher knows, in name order,
// with its body and where it runs. A command without a body is not listed; the
// shell then answers "Command {name} not found".
//
// The main thread serves every window: a command whose work grows with what
// it is given (a project's input log, the frames of a render track) runs as a
// blocking job, so a large project stalls only the page that asked.
#include <algorithm>
#include <array>

#include "commands/compress.h"
#include "commands/export.h"
#include "commands/files.h"
#include "commands/inline_answers.h"
#include "commands/media_cmds.h"
#include "commands/pace_cmds.h"
#include "commands/privacy.h"
#include "commands/projects.h"
#include "commands/recording.h"
#include "commands/settings_cmds.h"
#include "commands/whisper_cmds.h"
#include "commands/window_cmds.h"
#include "dispatch/command.h"
#include "lifecycle/quit.h"

namespace kv::cmd {
namespace {

using enum Mode;

constexpr auto kTable = [] {
    std::array table = {
        CommandDef{"audio_pin_builtin_input", InCall, audio_pin_builtin_input},
        CommandDef{"audio_restore_input", InCall, audio_restore_input},
        CommandDef{"audio_route", InCall, audio_route},
        CommandDef{"auto_zoom", Blocking, auto_zoom},
        CommandDef{"camera_begin", InCall, camera_begin},
        CommandDef{"camera_chunk", InCall, camera_chunk},
        CommandDef{"meter_start", InCall, meter_start},
        CommandDef{"meter_stop", InCall, meter_stop},
        CommandDef{"start_recording", InCall, start_recording},
        CommandDef{"stop_recording", InCall, stop_recording},
        CommandDef{"cancel_compress", InCall, cancel_compress},
        CommandDef{"cancel_quit", InCall, life::cancel_quit},
        CommandDef{"close_area_picker", InCall, close_area_picker},
        CommandDef{"close_menu_window", InCall, close_menu_window},
        CommandDef{"compress_video", Blocking, compress_video},
        CommandDef{"compute_render_track", Blocking, compute_render_track},
        CommandDef{"copy_file", InCall, copy_file},
        CommandDef{"dbg_log", InCall, dbg_log},
        CommandDef{"default_export_dir", InCall, default_export_dir},
        CommandDef{"ensure_proxy", Blocking, ensure_proxy},
        CommandDef{"estimate_bitrate", InCall, estimate_bitrate_cmd},
        CommandDef{"export_abort", InCall, export_abort},
        CommandDef{"export_begin", InCall, export_begin},
        CommandDef{"export_end", Blocking, export_end},
        CommandDef{"export_sound_begin", InCall, export_sound_begin},
        CommandDef{"export_mux_begin", InCall, export_mux_begin},
        CommandDef{"export_sound_write", Blocking, export_sound_write},
        CommandDef{"export_video_write", Blocking, export_video_write},
        CommandDef{"export_write", InCall, export_write},
        CommandDef{"find_idle", Task, find_idle},
        CommandDef{"get_settings", InCall, get_settings},
        CommandDef{"hide_area_frame", InCall, hide_area_frame},
        CommandDef{"level_mic", Blocking, level_mic},
        CommandDef{"audio_levels", Blocking, audio_levels},
        CommandDef{"list_audio_inputs", InCall, list_audio_inputs},
        CommandDef{"list_cameras", InCall, list_cameras},
        CommandDef{"list_sources", InCall, list_sources},
        CommandDef{"load_project", Blocking, load_project},
        CommandDef{"menu_show", Task, menu_show},
        CommandDef{"menu_take_items", InCall, menu_take_items},
        CommandDef{"open_area_picker", Task, open_area_picker},
        CommandDef{"open_editor", Task, open_editor},
        CommandDef{"open_menu_window", Task, open_menu_window},
        CommandDef{"open_privacy_pane", InCall, open_privacy_pane},
        CommandDef{"permission_status", InCall, permission_status},
        CommandDef{"probe_video", InCall, probe_video},
        CommandDef{"projects_dir", InCall, projects_dir},
        CommandDef{"quit_app", InCall, life::quit_app},
        CommandDef{"read_image_data_url", Blocking, read_image_data_url},
        CommandDef{"read_text_file", Blocking, read_text_file},
        CommandDef{"recent_projects", InCall, recent_projects},
        CommandDef{"remove_file", InCall, remove_file},
        CommandDef{"rename_project", InCall, rename_project},
        CommandDef{"request_input_monitoring", InCall, request_input_monitoring},
        CommandDef{"request_screen_access", InCall, request_screen_access},
        CommandDef{"resize_bar", InCall, resize_bar},
        CommandDef{"restart_app", InCall, life::restart_app},
        CommandDef{"reveal_in_finder", InCall, reveal_in_finder},
        CommandDef{"save_project", InCall, save_project},
        CommandDef{"set_projects_dir", InCall, set_projects_dir},
        CommandDef{"show_area_frame", Task, show_area_frame},
        CommandDef{"show_compressor", Task, show_compressor},
        CommandDef{"show_permissions", Task, show_permissions},
        CommandDef{"show_recorder", Task, show_recorder},
        CommandDef{"test_export_path", InCall, test_export_path},
        CommandDef{"whisper_download", Blocking, whisper_download},
        CommandDef{"whisper_models", InCall, whisper_models},
        CommandDef{"whisper_transcribe", Blocking, whisper_transcribe},
    };
    std::sort(table.begin(), table.end(), [](const CommandDef& a, const CommandDef& b) { return a.name < b.name; });
    return table;
}();

static_assert(std::adjacent_find(kTable.begin(), kTable.end(), [](const CommandDef& a, const CommandDef& b) {
                  return a.name == b.name;
              }) == kTable.end(),
              "command names must be unique");

}  // namespace

std::span<const CommandDef> command_table() { return kTable; }

}  // namespace kv::cmd
