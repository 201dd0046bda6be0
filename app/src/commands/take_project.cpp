#include "commands/take_project.h"

#include "commands/recording_names.h"
#include "common/atomic_file.h"
#include "common/read_file.h"
#include "project/input_log.h"
#include "project/project.h"
#include "zoom/auto_zoom.h"
#include "zoom/first_project.h"

namespace kv::commands {

Outcome save_first_project(const std::filesystem::path& dir, const TakeFacts& take)
{
    // The first project is built from the log as written.
    project::InputLog log = project::default_input_log();
    if (auto text = read_whole_file(dir / "input.json"))
        if (auto parsed = project::parse_input_log(*text))
            log = std::move(*parsed);

    project::Media media;
    media.screen = "screen.mp4";
    media.input = "input.json";
    media.camera = take.camera;
    media.mic = take.mic;
    media.durationMs = take.duration_ms;
    media.width = take.width;
    media.height = take.height;
    media.bounds = take.bounds;
    media.hasSystemAudio = take.has_system_audio;
    media.hasMicrophone = take.mic.has_value();
    media.cameraOffsetMs = take.camera_offset_ms;
    media.micOffsetMs = take.mic_offset_ms;
    project::Project first = zoom::project_from_recording(project_name_for(dir), std::move(media));
    first.id = project_id_for(take.screen_start_unix_ms);
    first.createdAt = local_stamp(take.created);
    first.scene.zooms = zoom::build_zoom_intervals(log, first.media.durationMs, zoom::kFirstProjectZoomOptions);
    auto text = project::write_project_file(first);
    if (!text)
        return std::move(text).take_error();
    return write_file_atomic(dir / "project.json", *text);
}

}  // namespace kv::commands
