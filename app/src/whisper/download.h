// Downloading one model file over HTTPS with libcurl.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "whisper/models.h"

namespace kv::whisper {

// Fetches baseUrl + model.file into `target`'s partial file and renames it to
// `target` when the whole body arrived. Only HTTPS is spoken, also after
// redirects, and the server's certificate and name are verified. Errors:
// "download failed: …" (no connection, failed exchange, status 400 or above:
// "<address>: status code <n>"), "download interrupted: …" (the body broke
// off, came short of its content-length, or stalled), "the model download was
// incomplete" (less than half the catalogue size), "the downloaded file is not
// a whisper.cpp model", or the system's error text for file operations. A
// broken-off body leaves the partial file behind. Blocking.
Result<std::filesystem::path> download_model(const ModelEntry& model, const std::filesystem::path& target,
                                             const ModelSource& source, const DownloadProgressFn& progress);

// Reads a content-length value: an optional "+", then decimal digits only,
// fitting 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace kv::whisper
