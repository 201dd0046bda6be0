// Cursor shapes of the input log from the names that cursor themes give
// their cursors (X cursor font names and CSS cursor names).
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::inputlog {

// The shape number in the order of the input log's cursor kinds: 0 arrow,
// 1 iBeam, 2 pointer, 3 crosshair, 4 openHand, 6 resizeLeftRight,
// 7 resizeUpDown, 8 notAllowed. Unknown or empty names give 0 (arrow).
std::uint8_t cursor_kind_from_name(std::string_view name);

}  // namespace kv::inputlog
