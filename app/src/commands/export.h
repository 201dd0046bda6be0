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

// The export's mixed sound, encoded here as AAC-LC packets for the page's
// muxer; each window encodes at most one sound at a time, and its export's
// end or abandonment drops it.
// {sampleRate, channels}: starts the calling window's sound (one it had is
// dropped); answers {codec, packetFrames, description (the
// AudioSpecificConfig, base64)}.
Answer export_sound_begin(Call& call);
// Raw body: 32-bit float samples of each channel in turn (all of the first,
// then all of the second), whole frames only. Answers the packets completed,
// {sizes: [bytes of each], data: their bytes back to back, base64}.
Answer export_sound_write(Call& call);
// Encodes the rest of the window's sound and drops it; answers the last
// packets as export_sound_write does. "no sound being encoded" when the
// window has none.
Answer export_sound_end(Call& call);

// Abandons the export (and its sound) of a window that is gone, or of every
// window.
void abandon_export(const std::string& window_label);
void abandon_all_exports();

}  // namespace kv::cmd
