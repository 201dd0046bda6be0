// A take as the recorder writes it, for the tests of unfinished takes.
#pragma once

#include <string>

namespace kv::test {

// Writes `seconds` of 320x240 at 30 fps, a picture that changes every frame
// (a bar sweeping over grey noise), with a tone, to `path`. After `kill_at_s`
// the file is copied as it stands on disk (what a program killed then
// leaves) to `killed`; the take then goes on and is finished.
void write_take(const std::string& path, const std::string& killed, double kill_at_s, double seconds);

// Copies a file, replacing the target.
void copy_file(const std::string& from, const std::string& to);

}  // namespace kv::test
