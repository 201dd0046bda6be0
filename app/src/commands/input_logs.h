// The processed input log of a project folder, read once and kept for the
// life of the process: the render track, automatic zoom and idle detection
// ask for it often (the preview recomputes the track 50 ms after every edit).
#pragma once

#include <memory>
#include <string>

#include "project/input_log.h"

namespace kv::cmd {

// The log of `file` (normally "input.json") in folder `dir`, with its wide
// carets narrowed (input/caret.h). Never fails: a missing, unreadable or
// invalid file gives the default log (bounds {0, 0, 1, 1}, no events).
//
// Kept per folder text and file name, and only while the file is the same
// file (device, inode, size and change time): a project renamed away and
// another created in its place, or an input.json written again, is read
// anew, and a failed read is not kept. Thread-safe; the lock is held only to
// look up and to store, never while reading.
std::shared_ptr<const project::InputLog> shared_input_log(const std::string& dir, const std::string& file);

}  // namespace kv::cmd
