// FFmpeg's error codes as this program's step errors.
#pragma once

#include <string>

#include "common/result.h"

namespace kv::media {

// The library's text for an AVERROR code.
std::string av_message(int err);

// "<label>: <library message> (0x<code>)".
Err av_fail(const char* label, int err);

}  // namespace kv::media
