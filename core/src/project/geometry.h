// The geometry records shared by the project document and the input log.
// Both are required records: every key must be given.
#pragma once

#include "project/record.h"

namespace kv::project {

// A rectangle: desktop units for the recorded bounds, fractions of the
// recording for the crop.
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

constexpr auto record_spec(const Rect*)
{
    using kv::json::field;
    return kv::json::record<Rect>("Rect", kv::json::Rule::Required, field("x", &Rect::x), field("y", &Rect::y),
                                  field("width", &Rect::width), field("height", &Rect::height));
}

constexpr auto record_spec(const Point*)
{
    using kv::json::field;
    return kv::json::record<Point>("Point", kv::json::Rule::Required, field("x", &Point::x), field("y", &Point::y));
}

}  // namespace kv::project
