// The raw events that the input logger gathers during a take, stamped with
// monotonic instants, and the pure parts of the pointer poller.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/display_record.h"
#include "project/input_log.h"

namespace kv::inputlog {

struct PendingMove {
    Instant at;
    double x = 0, y = 0;        // logical desktop units
    project::CursorKind cursor = project::CursorKind::Arrow;
};
struct PendingClick {
    Instant at;
    double x = 0, y = 0;
    bool right = false;         // else the left button
    bool down = false;
};
struct PendingKey {
    Instant at;
    std::string key;            // key code text
    std::uint8_t mods = 0;
    std::string label;
};
struct PendingCaret {
    Instant at;
    double x = 0, y = 0, w = 0, h = 0;
};

// Each list in the order of logging, which is the order of its instants.
struct PendingLists {
    std::vector<PendingMove> moves;
    std::vector<PendingClick> clicks;
    std::vector<PendingKey> keys;
    std::vector<PendingCaret> carets;
};

// Milliseconds from `start` to `t`, not rounded; 0 when `t` lies before it.
double ms_since(Instant start, Instant t);

// What the poller remembers between passes.
struct PointerTracker {
    std::int32_t last_x = std::numeric_limits<std::int32_t>::min();
    std::int32_t last_y = std::numeric_limits<std::int32_t>::min();
    bool left = false, right = false;
    bool buttons = true;  // the poller logs the buttons (no raw button events)

    // One pass with the pointer at physical (px, py): logs a move when it is
    // the first, the position changed or the shape differs from the last
    // logged move; then, when it logs the buttons, a click for each button
    // whose state changed.
    void observe(PendingLists& log, Instant now, std::int32_t px, std::int32_t py, project::CursorKind shape, bool left_down,
                 bool right_down, const DisplayRecord& display);
};

// Clicks from the X server's raw button events, so that a press and release
// quicker than a poll are logged too. Each press of the left (1) or right (3)
// button logs a down and each release an up, at the pointer's physical
// position (px, py) read when the event arrives. A release without a logged
// press (the button went down before the take) and a press of a button
// already down are not logged; other buttons (the wheel) are ignored.
struct ButtonTracker {
    bool left = false, right = false;

    void observe(PendingLists& log, Instant now, unsigned button, bool down, std::int32_t px, std::int32_t py,
                 const DisplayRecord& display);
};

// The take's input log: times in milliseconds from `start` (0 for events
// before it), each list in logging order; key events are presses.
project::InputLog to_input_log(PendingLists lists, Instant start, const project::Rect& bounds);

// Whether the caret is read on pass `pass`: every 7th pass, while the last
// logged key is less than 2 s old (or lies after `now`).
bool caret_due(std::uint32_t pass, const std::vector<PendingKey>& keys, Instant now);

}  // namespace kv::inputlog
