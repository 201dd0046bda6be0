// The first project of a take, as its stop writes it: from what the take
// knows of itself and the input.json in its folder, written as project.json.
// The stop of a take and the recovery of a take that was never stopped
// (commands/take_recovery.h) both end here.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "project/geometry.h"

namespace kv::commands {

struct TakeFacts {
    double duration_ms = 0;
    std::uint32_t width = 0, height = 0;    // of the video
    project::Rect bounds;                   // the captured rectangle, logical desktop units
    bool has_system_audio = false;
    std::optional<std::string> camera, mic; // file names in the folder
    double camera_offset_ms = 0, mic_offset_ms = 0;
    double screen_start_unix_ms = 0;        // wall-clock time of the first frame
    std::tm created{};                      // local time the project counts as made
};

// Reads input.json of `dir` (the empty log when it is missing or does not
// read), builds the first project with its automatic zoom regions and writes
// project.json, replacing the file atomically. Error: the writer's or the
// system's message.
Outcome save_first_project(const std::filesystem::path& dir, const TakeFacts& take);

}  // namespace kv::commands
