// Idle detection: the stretches of a recording in which nothing happens.
//
// The recording is divided into 100 ms bins; a bin is active when the user
// clicked or typed near it, moved the cursor quickly, or (with a speech
// mask) spoke in it. Runs of inactive bins long enough are answered in
// source milliseconds, shrunk by a pad at both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "project/input_log.h"

namespace kv::pace {

inline constexpr double kBinMs = 100.0;
inline constexpr double kMinIdleFloorMs = 500.0;  // shortest stretch asked for is at least this
inline constexpr double kIdlePadMs = 250.0;
// The most bins a search covers: 30 days of recording.
inline constexpr std::uint64_t kMaxIdleBins = 30ull * 24 * 3600 * 10;

struct IdleStretch {
    double startMs = 0.0;
    double endMs = 0.0;
    bool operator==(const IdleStretch&) const = default;
};

// One flag per bin (1: speech).
using SpeechMask = std::vector<std::uint8_t>;

// ceil(duration_ms / 100) bins, 0 when duration_ms <= 0; an error when the
// duration is beyond kMaxIdleBins (or not a number).
Result<std::uint64_t> idle_bin_count(double duration_ms);

// The idle stretches of a recording of duration_ms, in increasing order. A
// mask (possibly of another length) marks its speech bins active too.
Result<std::vector<IdleStretch>> mark_activity_bins(const project::InputLog& log, double duration_ms,
                                                    const SpeechMask* speech, double min_idle_ms, double pad_ms);

// find_idle's search: the shortest stretch max(min_idle_ms, 500), pad 250.
Result<std::vector<IdleStretch>> find_idle_stretches(const project::InputLog& log, double duration_ms,
                                                     const SpeechMask* speech, double min_idle_ms);

// [[startMs,endMs],...] as compact JSON.
std::string write_idle_stretches(const std::vector<IdleStretch>& stretches);

// The levels greater than 0, in order.
std::vector<double> keep_positive_levels(const std::vector<double>& levels);
// One flag per level: level > threshold.
SpeechMask mark_levels_above(const std::vector<double>& levels, double threshold);
// max(3 × the level at index floor(m / 5) of the m positive levels in
// ascending order, 0.03); 0.03 without positive levels.
double speech_threshold(const std::vector<double>& levels);
// Closes gaps of fewer than 5 bins between two speech bins.
void bridge_speech(SpeechMask& mask);

}  // namespace kv::pace
