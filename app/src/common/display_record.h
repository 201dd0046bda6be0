// One display of the desktop, as the display list gives it.
#pragma once

#include <cstdint>

namespace kv {

struct DisplayRecord {
    std::uint64_t monitor = 0;  // platform handle of the monitor (RandR output or 0)
    std::int32_t x = 0;         // monitor rectangle in physical desktop pixels
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;         // logical = physical / scale
    std::uint32_t id = 0;       // position in the list, the primary display first
    bool primary = false;
};

}  // namespace kv
