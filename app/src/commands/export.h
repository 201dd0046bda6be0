// Export file commands: the pages build export files in memory and send them
// here in chunks, each at the byte offset named by its "x-position" header.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dispatch/command.h"

namespace kv::cmd {

// Reads an "x-position" value: an optional "+", then decimal digits, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> parse_position(std::string_view text);

Answer export_begin(Call& call);
Answer export_write(Call& call);
Answer export_end(Call& call);

}  // namespace kv::cmd
