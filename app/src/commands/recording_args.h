// The records of the recording commands: the argument of start_recording
// (StartArgs with its AreaRect) and its answer (RecordingStarted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/geometry.h"
#include "common/result.h"
#include "project/json.h"

namespace kv::commands {

struct StartArgs {
    std::string mode;                            // "display", "window" or "area"
    std::optional<std::uint32_t> displayId;
    std::optional<std::uint32_t> windowId;
    std::optional<capture::LogicalRect> area;
    bool systemAudio = false;
    bool microphone = false;                     // record the microphone
    std::optional<std::string> microphoneId;     // its name as the page shows it; null: the default input
    std::optional<std::uint32_t> fps;            // null: 60; else 10..120
    std::optional<std::uint32_t> maxLongSide;    // null or 0: no cap
};

// From an object (unknown keys skipped; the first missing of mode,
// systemAudio, microphone is an error) or an array of exactly nine values. An
// `fps` outside the recorder's frame rates is refused ("invalid value:
// integer `0`, expected a frame rate from 10 to 120").
Result<StartArgs> read_start_args(const json::Value& v);

// The object form {x, y, width, height} of an area or frame rectangle.
Result<capture::LogicalRect> read_area_rect(const json::Value& v);

// null: none; an object or an array of four numbers: the rectangle.
Result<std::optional<capture::LogicalRect>> read_optional_area_rect(const json::Value& v);

// {"dir":…,"startedUnixMs":…}, compact, with "micError":… after them when
// the microphone could not be opened.
std::string write_recording_started(const std::string& dir, double started_unix_ms,
                                    const std::optional<std::string>& mic_error = std::nullopt);

}  // namespace kv::commands
