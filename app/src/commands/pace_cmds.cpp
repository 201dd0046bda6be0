#include "commands/pace_cmds.h"

#include <filesystem>
#include <optional>

#include "commands/input_logs.h"
#include "commands/page_paths.h"
#include "levelmic/level_mic.h"
#include "pace/idle.h"
#include "pace/speech_mask.h"
#include "project/project.h"
#include "track/render_track.h"
#include "track/track_json.h"
#include "zoom/auto_zoom.h"


namespace kv::cmd {
namespace {

project::Project read_project(Call& call) { return call.record("project", project::read_project_value); }

// Speech per 100 ms bin from the levelled copy of the microphone track.
std::optional<pace::SpeechMask> build_speech_mask(const std::string& dir, const std::string& mic,
                                                  double mic_offset_ms, double duration_ms)
{
    // The levelled copy is made first when it is missing or out of date; a
    // failure only drops the mask.
    auto leveled = levelmic::level_mic_track(dir, mic);
    if (!leveled)
        return std::nullopt;
    return pace::speech_mask_from_file(std::filesystem::path(dir) / *leveled, mic_offset_ms, duration_ms);
}

}  // namespace

Answer compute_render_track(Call& call)
{
    const std::string dir = call.path("dir");
    const project::Project project = read_project(call);
    const double fps = call.f64("fps");
    auto log = shared_input_log(dir, project.media.input);
    const double rate = fps < 1 ? 1.0 : fps > 240 ? 240.0 : fps;
    auto track = track::build_render_track(project, *log, rate);
    if (!track)
        return fail(track.error());
    return answer_json(track::write_render_track(*track));
}

Answer auto_zoom(Call& call)
{
    const std::string dir = call.path("dir");
    const project::Project project = read_project(call);
    const double zoom = call.f64("zoom");
    auto log = shared_input_log(dir, project.media.input);
    const auto options = zoom::auto_zoom_options(zoom, project.config.animations.easeInMs);
    return answer_json(zoom::write_zoom_regions(zoom::build_zoom_intervals(*log, project.media.durationMs, options)));
}

Answer find_idle(Call& call)
{
    const std::string dir = call.path("dir");
    const project::Project project = read_project(call);
    const double min_idle_ms = call.f64("minIdleMs");
    const bool keep_speech = call.boolean("keepSpeech");
    const project::Media& media = project.media;
    // The speech mask writes the levelled copy into the folder: only into a
    // project's and from its own microphone recording, as level_mic does.
    if (keep_speech && media.mic && !is_project_folder(dir))
        return fail(kBadProjectPath);
    if (keep_speech && media.mic && !media.mic->empty() && !is_project_file_name(dir, *media.mic))
        return fail(outside_reads_text(*media.mic));
    auto log = shared_input_log(dir, project.media.input);
    std::optional<pace::SpeechMask> mask;
    if (keep_speech && media.mic)
        mask = build_speech_mask(dir, *media.mic, media.micOffsetMs, media.durationMs);
    auto stretches = pace::find_idle_stretches(*log, media.durationMs, mask ? &*mask : nullptr, min_idle_ms);
    if (!stretches)
        return fail(stretches.error());
    return answer_json(pace::write_idle_stretches(*stretches));
}

}  // namespace kv::cmd
