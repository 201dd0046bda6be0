// The render track as one compact JSON object: keys in declared order, every
// per-frame list with `count` values, marks as objects, doubles in the number
// layout of every stored record ("1.0", "0.0001", "-0.0"), integers plain.
// Written straight into one buffer, without a value tree.
#pragma once

#include <string>

#include "track/render_track.h"

namespace kv::track {

void write_render_track(const RenderTrack& track, std::string& out);
std::string write_render_track(const RenderTrack& track);

// A double that round4 produced, in the record number layout; the same text
// as json::append_double, only faster for such values. Writes at most
// kMaxRoundedChars characters at `p` and answers the end.
inline constexpr std::size_t kMaxRoundedChars = 32;
char* put_rounded_double(char* p, double v);

}  // namespace kv::track
