// Texts of failed file-system operations as the pages show them:
// "<system message> (os error <code>)".
#pragma once

#include <string>
#include <system_error>

namespace kv {

std::string os_error_text(int code);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace kv
