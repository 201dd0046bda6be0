// Text escapes for URLs the shell builds.
#pragma once

#include <string>
#include <string_view>

namespace kv::shell {

// Percent-encodes a text as the pages' encodeURIComponent does: every byte
// but A-Z a-z 0-9 - _ . ! ~ * ' ( ) becomes %XX (upper-case hex).
std::string encode_uri_component(std::string_view s);

}  // namespace kv::shell
