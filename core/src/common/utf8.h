// Text from bytes that should be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The bytes as UTF-8, each ill-formed sequence (each maximal ill-formed
// subpart, as the Unicode standard recommends) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kv
