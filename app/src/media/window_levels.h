// The 50 ms window levels of a file's sound, measured as the pages measure
// them (js/sound/audiolevel WindowLevels), so that a page learns a long
// microphone track's level and speech without reading its samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace kv::media {

struct WindowLevels {
    std::uint32_t rate = 0;
    unsigned channels = 0;
    std::vector<double> folded;  // RMS of the channels folded into one, per whole window
    std::vector<double> first;   // RMS of channel 0 alone, per whole window
    double peak = 0;             // largest folded sample inside whole windows
};

// Windows of max(1, round(rate × 0.05)) frames from the first; a folded
// sample is the 32-bit running sum of channel / count, as the pages fold.
// Errors as for AudioStream::open, and "no audio decoded".
Result<WindowLevels> window_levels(const std::string& path);

}  // namespace kv::media
