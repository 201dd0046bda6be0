// The displays of the desktop and the windows that can be recorded, as the
// recorder bar offers them (list_sources) and the program's windows are laid
// out on them.
//
// A display's id everywhere in the program is its place in the display list
// of x11::list_monitors: the primary display first. A window's id is its X
// window id (XIDs fit in 32 bits). Logical units are physical pixels divided
// by the display's scale, the units the window shell places windows in.
//
// Threads: any; each call uses an X connection of its own and needs no GTK.
#pragma once

#include <vector>

#include "common/display_record.h"

namespace kv::mon {

// The display list now; empty when the X server cannot be reached.
std::vector<DisplayRecord> list_monitors();

}  // namespace kv::mon
