// The recording commands: start_recording, stop_recording (the microphone is
// recorded natively with the screen), the camera upload (camera_begin,
// camera_chunk) and the system-audio level meter (meter_start, meter_stop).
//
// The *_body functions do the work on the application state and are what the
// command table's entries call after reading their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/session.h"
#include "commands/recording_args.h"
#include "common/display_record.h"
#include "dispatch/command.h"
#include "meter/level_meter.h"
#include "state/app_state.h"

namespace kv::rec {

// The take in the application state's recording slot.
class Recording {
public:
    explicit Recording(capture::ActiveRecording a) : active(std::move(a)) {}
    capture::ActiveRecording active;
};

}  // namespace kv::rec

namespace kv::commands {

// Creates the folder "Recording <local time>.kestrelvane" (or a free
// numbered variant) in `projects_dir` and starts the take; answers the
// RecordingStarted JSON (with "micError" when the microphone asked for could
// not be opened and the take goes on without it). Fails with "already
// recording" or the capture's text.
Result<std::string> start_recording_body(AppState& state, const std::filesystem::path& projects_dir,
                                         const StartArgs& args,
                                         std::optional<std::vector<DisplayRecord>> displays = std::nullopt);

// Ends the take and answers the folder path. The logger, the camera file and
// the folder entry are released on every path, also when finishing fails.
// The microphone's file starts at the first frame: its offset is 0.
Result<std::string> stop_recording_body(AppState& state, std::optional<double> camera_started_unix_ms);

// Opens (truncating) "camera.<ext>" in the take's folder; `ext` must be 1 to
// 16 ASCII letters or digits.
Outcome camera_begin_body(AppState& state, const std::string& ext);

// Appends a raw body to the open camera file; without one the body is dropped.
Outcome camera_chunk_body(AppState& state, bool raw, const std::string& body);

Outcome meter_start_body(AppState& state, meter::LevelSink sink);
void meter_stop_body(AppState& state);

}  // namespace kv::commands

namespace kv::cmd {

Answer start_recording(Call& call);
Answer stop_recording(Call& call);
Answer camera_begin(Call& call);
Answer camera_chunk(Call& call);
Answer meter_start(Call& call);
Answer meter_stop(Call& call);

}  // namespace kv::cmd
