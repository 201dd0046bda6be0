// The microphone leveller: a louder, evened-out copy of a recording's
// microphone track, "mic-leveled-v2.wav" in the project folder (16-bit PCM,
// two equal channels, the track's own rate). One fixed gain for the whole
// track (from the loudness of its loudest fifth, 1 to 60 times), then a soft
// knee above 0.8. Made once and reused while it is at least as new as the
// microphone file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace kv::fs {
class ProjectDir;
}

namespace kv::levelmic {

inline constexpr const char* kLeveledName = "mic-leveled-v2.wav";

// Levels `file` of the folder `dir` into "mic-leveled-v2.wav" beside it and
// answers that name, or an error text (the decoder's, or the system's message
// when the file cannot be written). The copy is written under a temporary
// name and renamed into place, so a half-written copy is never taken for a
// finished one. Blocking; safe to run for one folder on several threads.
Result<std::string> level_mic_track(const std::string& dir, const std::string& file);
// The same in a folder already open (follows the folder if it is renamed).
Result<std::string> level_mic_track(const fs::ProjectDir& dir, const std::string& file);

// Samples per measuring window: floor(rate × 0.05) in 32-bit floats, at least 1.
std::size_t window_length(std::uint32_t rate);
// The gain for a mono track at `rate` Hz, in 32-bit float arithmetic.
float level_gain(std::span<const float> samples, std::uint32_t rate);
// One output sample: x × gain, softened above 0.8, as 16-bit PCM (NaN gives 0).
std::int16_t level_sample(float x, float gain);
// The whole file: 44-byte header and the frames. Error when the data would not
// fit the header's 32-bit sizes.
Result<std::string> level_wav(std::span<const float> samples, std::uint32_t rate);

}  // namespace kv::levelmic
