// Export file commands: the pages build export files and send them here in
// chunks, each at the byte offset named by its "x-position" header. Each
// window writes at most one export at a time. The bytes go to a temporary
// sibling of the target that replaces the target only at export_end, so a
// failed, cancelled or abandoned export never leaves a half-written file under
// the chosen name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command.h"

namespace kv::cmd {

// Reads an "x-position" value: an optional "+", then decimal digits, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> parse_position(std::string_view text);

// {path}: starts the calling window's export to `path`; an export the window
// had open is abandoned.
Answer export_begin(Call& call);
// Raw body, header "x-position": writes the chunk into the window's export.
// "no export in progress" when the window has none open.
Answer export_write(Call& call);
// Finishes the window's export: the file is synced, closed and renamed over
// the target; their failures answer the system's message and leave the target
// untouched. Nothing open: null.
Answer export_end(Call& call);
// Abandons the window's export: its temporary file is removed. Nothing open: null.
Answer export_abort(Call& call);

// Abandons the export of a window that is gone, or of every window.
void abandon_export(const std::string& window_label);
void abandon_all_exports();

}  // namespace kv::cmd
