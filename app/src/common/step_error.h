// The one form in which a failed media, capture or audio step is reported:
// the step's fixed label, ": ", the library's message, a blank and the code as
// "(0x" + eight upper-case hexadecimal digits + ")". Without a message only
// the code follows the label. Codes are the library's numbers taken as
// unsigned 32-bit values (an FFmpeg AVERROR(EINVAL) reads 0xFFFFFFEA).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv {

std::string step_error_text(std::string_view label, std::string_view message, std::uint32_t code);

inline Err step_error(std::string_view label, std::string_view message, std::uint32_t code)
{
    return fail(step_error_text(label, message, code));
}

}  // namespace kv
