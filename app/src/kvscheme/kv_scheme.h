// The frame URI scheme "kv": every picture the pages show or export.
//
//   /frame/<kind>/<index>?d=<folder>     a preview proxy frame, read at once
//   /src/<kind>?d=<folder>&t=<ms>&q=<quality>&w=<width>
//                                        a full-resolution source frame,
//                                        answered later by the worker
//   /pcm?d=<folder>&f=<file>&from=<frame>&n=<frames>
//                                        decoded sound in pieces (pcm_server.h)
//
// Answers are a JPEG with status 200 or an empty 404, both with
// "Access-Control-Allow-Origin: *" and "Cache-Control: no-store". Only the
// path and the query of the address are looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http.h"
#include "srcframes/source_frames.h"

namespace kv::kvscheme {

// Routes one request. Never waits for the source-frame worker; safe to call
// on the thread that delivers scheme requests.
void handle_kv_request(const std::string& uri, shell::Responder responder);

// The same with the hand-over of source-frame requests given (for tests).
using SourceQueueFn = std::function<void(srcframes::SourceFrameRequest)>;
void handle_kv_request(const std::string& uri, shell::Responder responder,
                       const SourceQueueFn& queue);

// The answer for optional JPEG bytes: 200 with the bytes, or an empty 404.
shell::HttpResponse jpeg_response(std::optional<std::string> jpeg);

// The percent-decoded value of the first "key=" pair of a query ("" when
// none); "+" is a space; invalid UTF-8 becomes U+FFFD.
std::string query_param(std::string_view query, std::string_view key);

// Strict readers for numbers in addresses. Decimal: an optional sign, digits
// with an optional fraction (or a fraction alone), an optional exponent, and
// a finite result ("inf", "nan", hexadecimal and out-of-range values do not
// read). Unsigned: an optional single "+", then digits only, at most `max`.
std::optional<double> read_decimal(std::string_view text);
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max);

}  // namespace kv::kvscheme
