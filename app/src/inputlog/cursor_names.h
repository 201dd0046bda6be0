// Cursor shapes of the input log from the names that cursor themes give
// their cursors (X cursor font names and CSS cursor names).
#pragma once

#include <string_view>

#include "project/input_log.h"

namespace kv::inputlog {

// Unknown or empty names give the arrow; closedHand is never produced.
project::CursorKind cursor_kind_from_name(std::string_view name);

}  // namespace kv::inputlog
