// Export file commands: the pages build GIF and subtitle files and send them
// here in chunks, each at the byte offset named by its "x-position" header;
// an MP4 is muxed here from the pages' encoded pictures (below). Each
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
// Finishes the window's export: for an MP4, the sound's last packets and the
// index are written; then the file is synced, closed and renamed over the
// target. Their failures answer the system's message and leave the target
// untouched. Nothing open: null.
Answer export_end(Call& call);
// Abandons the window's export: its temporary file is removed. Nothing open: null.
Answer export_abort(Call& call);

// An MP4 export is muxed here: the page sends the encoded pictures, the sound
// is encoded here from the mixed samples, and the index stays here until the
// file is finished.
// {sampleRate, channels}: the export will have sound, encoded as AAC-LC;
// answers {codec, packetFrames}. Before export_mux_begin.
Answer export_sound_begin(Call& call);
// {codec ("avc" | "hevc"), width, height, fps, description (the decoder
// configuration record, an array of bytes), samples (the most pictures),
// soundPackets (the most sound packets, when there is sound), primaries,
// transfer, matrix, fullRange (the colour, optional)}: writes the file's head.
Answer export_mux_begin(Call& call);
// Raw body: encoded pictures back to back; header "x-samples" describes each
// as "<bytes> <timestampUs> <durationUs> <k|d>" (key or not), ";" between.
Answer export_video_write(Call& call);
// Raw body: 32-bit float samples of each channel in turn (all of the first,
// then all of the second), whole frames only; the packets they complete go
// into the file. Answers {packets}. "no sound being encoded" when the window
// has none.
Answer export_sound_write(Call& call);

// Abandons the export (and its sound) of a window that is gone, or of every
// window.
void abandon_export(const std::string& window_label);
void abandon_all_exports();

}  // namespace kv::cmd
