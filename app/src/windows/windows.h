// The program's windows: their recipes and the operations that show them.
#pragma once

#include <vector>

#include "common/result.h"

namespace kv::win {

// One display in logical units (physical pixels divided by its scale).
struct LogicalDisplay {
    double x = 0, y = 0, width = 0, height = 0;
    unsigned id = 0;
    bool primary = false;
};

std::vector<LogicalDisplay> list_displays_logical();

// Shows and focuses the recorder bar, building it when it does not exist.
Outcome show_recorder_window();

// Asks the area frame window ("frame-border") to close, if it exists.
void hide_area_frame();

}  // namespace kv::win
