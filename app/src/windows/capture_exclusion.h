// Windows that ask to stay out of the program's own recordings (the recorder
// bar, its menu and the area frame).
//
// X11 has no way to hide a window from screen grabs; the capture layer reads
// this set and leaves these windows out where it can.
//
// Threads: any; one lock guards the set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::win {

// Records the window `label` (X window id `xid`) as excluded from capture,
// replacing an earlier window of that label.
void exclude_from_capture(const std::string& label, std::uint64_t xid);
// Drops the window `label` from the set (it has been destroyed).
void forget_capture_exclusion(const std::string& label);
// The X window ids of the excluded windows that exist now.
std::vector<std::uint64_t> capture_excluded_xids();

}  // namespace kv::win
