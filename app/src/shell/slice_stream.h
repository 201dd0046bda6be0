// GInputStreams over byte ranges of a file, so that large media files are
// streamed to the web view instead of being read whole. The web view reads
// them on a worker thread, never on the main thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/http.h"

namespace kv::shell {

// Opens `path` and returns a stream of `length` bytes from `offset`, or null
// when the file cannot be opened.
GInputStream* open_slice_stream(const std::string& path, std::uint64_t offset, std::uint64_t length);

using StreamPiece = HttpResponse::FilePiece;

// Opens `path` and returns a stream of the pieces one after another (each its
// text, then its range of the file), or null
// when the file cannot be opened. The file's bytes are read as the stream is
// read. A file that ends early ends its piece early.
GInputStream* open_pieces_stream(const std::string& path, std::vector<StreamPiece> pieces);

// The bytes a stream of these pieces holds (with a file as long as the pieces
// expect).
std::uint64_t pieces_length(const std::vector<StreamPiece>& pieces);

}  // namespace kv::shell
