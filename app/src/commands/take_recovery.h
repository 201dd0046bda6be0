// Takes that were never finished become projects at the next start. A take
// is left unfinished when the program dies during it (a crash, the end of the
// desktop session, the out-of-memory killer) or when its stop failed before
// the project was written. Its folder then holds screen.mp4 and mic.m4a in
// fragments (they play up to their last whole second), the input journal and
// whatever camera file was uploaded, but no project.json.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace kv::commands {

// The folders "<name>.kestrelvane" right inside `projects_dir` that hold
// screen.mp4 and no project.json.
std::vector<std::filesystem::path> unfinished_takes(const std::filesystem::path& projects_dir);

// Makes the take in `dir` a project as its stop would have: screen.mp4 and
// mic.m4a in their plain form, input.json from the journal (unless the stop
// got as far as writing it), the first project with the microphone (when its
// file holds sound; it starts at the first frame) and the camera file found
// (placed by the time its file was made, where the file system keeps that),
// then the journal removed. Answers false, touching nothing, when a take
// being recorded holds the folder (in this or another copy of the program) or
// the folder holds a project meanwhile. Errors, with the folder left as it
// is: "screen.mp4 is empty", "screen.mp4: " and the video's error, the
// system's message of a write.
Result<bool> recover_take(const std::filesystem::path& dir);

// Recovers every unfinished take of `projects_dir` on the thread
// "kestrelvane-recover", one after another, with one line on standard error
// for each ("[recovery] …"). Returns at once.
void start_take_recovery(std::filesystem::path projects_dir);

}  // namespace kv::commands
