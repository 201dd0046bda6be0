// A GInputStream over a byte range of a file, so that large media files are
// streamed to the web view instead of being read whole.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace kv::shell {

// Opens `path` and returns a stream of `length` bytes from `offset`, or null
// when the file cannot be opened.
GInputStream* open_slice_stream(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace kv::shell
