// Input-log pixels to fractions of the recording: the space of the render
// track's cursor, view centre, zoom targets and crop.
#pragma once

#include <algorithm>

#include "project/geometry.h"

namespace kv::input {

// ((x - bounds.x) / max(bounds.width, 1), (y - bounds.y) / max(bounds.height, 1))
inline project::Point normalize_point(const project::Rect& bounds, double x, double y)
{
    return {(x - bounds.x) / std::max(bounds.width, 1.0), (y - bounds.y) / std::max(bounds.height, 1.0)};
}

}  // namespace kv::input
