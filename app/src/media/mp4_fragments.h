// MP4 files written in fragments, and their plain form.
//
// While a take is written, the MP4 muxer cuts the file into fragments of about
// a second (kFragmentMovflags, kFragmentDurationUs), each with its own small
// index: a program killed in the middle leaves a file that plays up to its
// last whole fragment. make_plain_mp4() later gives such a file the ordinary
// form, one index (moov) for the whole file after the media data, as a file
// written in one go has it, without copying the media data: the fragments'
// sample tables are gathered into one moov appended at the end, and the
// fragment headers become free space.
//
// The header includes no FFmpeg header; the options are the muxer's own texts.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace kv::media {

// libavformat "mp4" muxer options of a fragmented file: a fragment at each
// video key frame and at least every kFragmentDurationUs; the first moov is
// written with the first fragment, so that it holds the edit lists of the
// tracks' real starts (the AAC encoder's priming, a track that starts late).
inline constexpr const char* kFragmentMovflags = "frag_keyframe+empty_moov+delay_moov+default_base_moof";
inline constexpr std::int64_t kFragmentDurationUs = 1'000'000;

struct PlainMp4 {
    bool changed = false;           // false: the file already had the plain form
    std::uint64_t samples = 0;      // in the plain file, all tracks
    std::uint64_t cut_bytes = 0;    // cut off the end: an unfinished last fragment, the fragments' own index
};

// Knobs for tests: simulate a kill after so many writes, and move the limit
// above which chunk offsets take 64 bits.
struct PlainMp4Faults {
    int writes_allowed = -1;  // < 0: no limit
    std::uint64_t largest_32bit_offset = UINT32_MAX;
};

// Turns the fragmented MP4 at `path` into the plain form in place. A file
// that already has the plain form is left as it is. A fragment that a kill
// cut short is dropped, with anything after it. Safe to run again after it
// was itself interrupted at any point: the file then plays all along (as
// fragments, or fewer of them, until the last step) and a second run ends
// the work. Errors: the system's message for the file; "not an MP4 file";
// "no index in the file" (killed before its first fragment, or written
// without fragments and never finished); "no complete fragment"; "bad
// fragment: …" for a fragment header it cannot read. The file is unchanged
// on error.
Result<PlainMp4> make_plain_mp4(const std::filesystem::path& path, const PlainMp4Faults& faults = {});

}  // namespace kv::media
