// Downloading one model file over HTTPS with libcurl.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "whisper/models.h"

namespace kv::whisper {

// Fetches baseUrl + model.file into `target`'s partial file and renames it to
// `target` when the whole body arrived and its size is the model's (within
// `size_margin`). Only HTTPS is spoken, also after redirects, and the server's
// certificate and name are verified. The body is never let grow past the
// model's size, and a transfer slower than the source's low-speed limit ends.
// Errors: "download failed: …" (no connection, failed exchange, status 400 or
// above: "<address>: status code <n>"), "download interrupted: …" (the body
// broke off, came short of its content-length, or was too slow), "the model
// download was incomplete" (less than the model's size), "the model download
// was too large (…)", "the downloaded file is not a whisper.cpp model", or the
// system's error text for file operations. A failure leaves no partial file.
// Blocking.
Result<std::filesystem::path> download_model(const ModelEntry& model, const std::filesystem::path& target,
                                             const ModelSource& source, const DownloadProgressFn& progress);

// Reads a content-length value: an optional "+", then decimal digits only,
// fitting 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace kv::whisper
