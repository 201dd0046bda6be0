// The recording commands: start_recording, stop_recording, the microphone and
// camera uploads (mic_begin, mic_chunk, camera_begin, camera_chunk) and the
// system-audio level meter (meter_start, meter_stop).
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

enum class Stream { Mic, Camera };

// Creates the folder "Recording <local time>.kestrelvane" (or a free
// numbered variant) in `projects_dir` and starts the take; answers the
// RecordingStarted JSON. Fails with "already recording" or the capture's text.
Result<std::string> start_recording_body(AppState& state, const std::filesystem::path& projects_dir,
                                         const StartArgs& args,
                                         std::optional<std::vector<DisplayRecord>> displays = std::nullopt);

// Ends the take and answers the folder path. The logger, the stream files and
// the folder entry are released on every path, also when finishing fails.
Result<std::string> stop_recording_body(AppState& state, std::optional<double> camera_started_unix_ms,
                                        std::optional<double> mic_started_unix_ms);

// Opens (truncating) "<kind>.<ext>" in the take's folder; `ext` must be 1 to
// 16 ASCII letters or digits.
Outcome stream_begin_body(AppState& state, Stream which, const std::string& ext);

// Appends a raw body to the open stream file; without one the body is dropped.
Outcome stream_chunk_body(AppState& state, Stream which, bool raw, const std::string& body);

Outcome meter_start_body(AppState& state, meter::LevelSink sink);
void meter_stop_body(AppState& state);

}  // namespace kv::commands

namespace kv::cmd {

Answer start_recording(Call& call);
Answer stop_recording(Call& call);
Answer mic_begin(Call& call);
Answer camera_begin(Call& call);
Answer mic_chunk(Call& call);
Answer camera_chunk(Call& call);
Answer meter_start(Call& call);
Answer meter_stop(Call& call);

}  // namespace kv::cmd
