// Automatic zoom: one zoom region around every press of the left mouse
// button and every burst of typing, widened by lead-in and lead-out times,
// merged where they nearly touch and dropped where they are short.
//
// Two callers: the recording engine when a recording stops (the first
// project's `zooms`, with kFirstProjectZoomOptions) and the auto_zoom command
// (auto_zoom_options). Pure computations: no file, no lock, no error.
#pragma once

#include <string>
#include <vector>

#include "project/input_log.h"
#include "project/project.h"

namespace kv::zoom {

// All times are milliseconds of source time.
struct AutoZoomOptions {
    double zoom = 2.0;            // factor of every region made
    double clickPreMs = 650.0;    // interval start before a left-button press
    double clickPostMs = 2500.0;  // interval end after it
    double typingPreMs = 800.0;   // before the first key-down of a burst
    double typingPostMs = 700.0;  // after the last key-down of a burst
    double typingMergeMs = 1200.0;  // largest gap between key-downs of one burst
    double mergeGapMs = 400.0;      // largest gap between intervals still merged
    double minLengthMs = 1000.0;    // shortest merged interval that becomes a region
};

// The options of a new recording's first project.
inline constexpr AutoZoomOptions kFirstProjectZoomOptions{2.0, 650.0, 2500.0, 800.0, 700.0, 1200.0, 400.0, 1000.0};

// The options of the auto_zoom command: `zoom` as given, the lead-ins from
// the project's default ease-in time.
AutoZoomOptions auto_zoom_options(double zoom, double ease_in_ms);

struct Interval {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const Interval&) const = default;
};

// The `t` of every key-down, in list order.
std::vector<double> collect_key_down_times(const std::vector<project::KeyEvent>& keys);

// The click and typing intervals of `log`, each cut to [0, duration_ms],
// sorted by start (stable) and merged.
std::vector<Interval> merged_zoom_intervals(const project::InputLog& log, double duration_ms,
                                            const AutoZoomOptions& options);

// One region per merged interval at least minLengthMs long, in order, with
// ids "zoom-0", "zoom-1", ... over the regions made.
std::vector<project::ZoomRegion> zoom_regions_from_intervals(const std::vector<Interval>& merged,
                                                             const AutoZoomOptions& options);

// merged_zoom_intervals, then zoom_regions_from_intervals.
std::vector<project::ZoomRegion> build_zoom_intervals(const project::InputLog& log, double duration_ms,
                                                      const AutoZoomOptions& options);

// The compact JSON list of regions (the auto_zoom answer).
std::string write_zoom_regions(const std::vector<project::ZoomRegion>& regions);

}  // namespace kv::zoom
