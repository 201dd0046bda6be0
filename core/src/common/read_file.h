// Reading a whole file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kv {

// The file's bytes; the error is the system's message ("... (os error N)").
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kv
