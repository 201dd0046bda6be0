// Reading a whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv {

// The text of the refusal of anything but a regular file (a folder, a named
// pipe, a device, a socket).
inline constexpr std::string_view kNotARegularFile = "That is not a regular file";

// The file's bytes; the error is the system's message ("... (os error N)").
// The file is opened without waiting (a named pipe with no writer would
// otherwise block the caller for good) and read only when it is a regular
// file; anything else is refused with kNotARegularFile.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, refused with `too_large` when the file holds more than
// `max_bytes` bytes: by its size before reading, and by what was read when it
// grows meanwhile.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    std::string_view too_large);

// The same for a file already open as `fd` (not closed here).
Result<std::string> read_whole_fd(int fd, std::uint64_t max_bytes, std::string_view too_large);

}  // namespace kv
