// Caret following: where the view looks while the user types.
//
// The logger records the caret rectangle that the focused application
// reports. A rectangle more than 40 px wide (and at most 80 px high) is the
// text field rather than the caret; caret_follow_targets narrows it into a
// 2 px caret that advances one character width per key typed. The queries
// answer, for a source time, the caret point to follow: the centre of a caret
// as a fraction of the recording (input/points.h).
//
// All functions are pure, keep no state and take no lock.
#pragma once

#include <optional>

#include "project/geometry.h"
#include "project/input_log.h"

namespace kv::input {

// Rewrites the wide carets of `log` in place from its key events. Run once on
// every log read from its file; a second run changes nothing (narrowed
// carets are 2 px wide).
void caret_follow_targets(project::InputLog& log);

// The centre of caret `c`, normalised to the log's bounds.
project::Point caret_point(const project::InputLog& log, const project::CaretEvent& c);

// The last caret at or before t when it is at most 2500 ms old, else the
// first caret after t when it is at most 2500 ms ahead, else none.
std::optional<project::Point> nearest_caret_target(const project::InputLog& log, double t_ms);

// Between two carets less than 700 ms apart (and not at the same time), the
// point on the straight line between their centres; otherwise
// nearest_caret_target.
std::optional<project::Point> caret_target_at(const project::InputLog& log, double t_ms);

}  // namespace kv::input
