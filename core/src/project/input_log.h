// The input log of one recording (input.json): the cursor path with its
// shape, mouse button changes, key presses and text-caret rectangles, each
// stamped with `t`, milliseconds of source time. Positions and sizes are in
// the logical desktop units of `bounds`. Every list is in non-decreasing `t`
// and is kept in file order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/geometry.h"
#include "project/record.h"

namespace kv::project {

// The order is also the render track's cursor-shape number.
enum class CursorKind : std::uint8_t {
    Arrow,
    IBeam,
    Pointer,
    Crosshair,
    OpenHand,
    ClosedHand,
    ResizeLeftRight,
    ResizeUpDown,
    NotAllowed,
};

enum class MouseButton : std::uint8_t { Left, Right, Other };

struct MoveEvent {
    double t = 0.0;
    double x = 0.0;  // cursor hot spot
    double y = 0.0;
    CursorKind cursor = CursorKind::Arrow;
    bool operator==(const MoveEvent&) const = default;
};

struct ClickEvent {
    double t = 0.0;
    double x = 0.0;
    double y = 0.0;
    MouseButton button = MouseButton::Left;
    bool down = false;  // true: pressed, false: released
    bool operator==(const ClickEvent&) const = default;
};

struct KeyEvent {
    double t = 0.0;
    std::string key;         // macOS virtual key code as decimal text ("49" space, "0" other)
    bool down = true;        // the logger writes presses only
    std::uint8_t mods = 0;   // 1 Windows key, 2 Shift, 4 Alt, 8 Ctrl
    std::string label;       // shortcut overlay text ("Tab", "S"); empty for plain typing
    bool operator==(const KeyEvent&) const = default;
};

struct CaretEvent {
    double t = 0.0;
    double x = 0.0;  // top-left corner
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    bool operator==(const CaretEvent&) const = default;
};

struct InputLog {
    Rect bounds{0.0, 0.0, 1.0, 1.0};  // the captured rectangle
    std::vector<MoveEvent> moves;
    std::vector<ClickEvent> clicks;
    std::vector<KeyEvent> keys;
    std::vector<CaretEvent> carets;
    bool operator==(const InputLog&) const = default;
};

constexpr std::array<std::string_view, 9> enum_names(const CursorKind*)
{
    return {"arrow", "iBeam", "pointer", "crosshair", "openHand", "closedHand", "resizeLeftRight",
            "resizeUpDown", "notAllowed"};
}

constexpr std::array<std::string_view, 3> enum_names(const MouseButton*)
{
    return {"left", "right", "other"};
}

constexpr auto record_spec(const MoveEvent*)
{
    using namespace kv::json;
    return record<MoveEvent>("MoveEvent", Rule::Required, field("t", &MoveEvent::t), field("x", &MoveEvent::x),
                             field("y", &MoveEvent::y), optional_field("cursor", &MoveEvent::cursor));
}

constexpr auto record_spec(const ClickEvent*)
{
    using namespace kv::json;
    return record<ClickEvent>("ClickEvent", Rule::Required, field("t", &ClickEvent::t), field("x", &ClickEvent::x),
                              field("y", &ClickEvent::y), field("button", &ClickEvent::button),
                              field("down", &ClickEvent::down));
}

constexpr auto record_spec(const KeyEvent*)
{
    using namespace kv::json;
    return record<KeyEvent>("KeyEvent", Rule::Required, field("t", &KeyEvent::t), field("key", &KeyEvent::key),
                            field("down", &KeyEvent::down), optional_field("mods", &KeyEvent::mods),
                            omit_if_empty(optional_field("label", &KeyEvent::label)));
}

constexpr auto record_spec(const CaretEvent*)
{
    using namespace kv::json;
    return record<CaretEvent>("CaretEvent", Rule::Required, field("t", &CaretEvent::t), field("x", &CaretEvent::x),
                              field("y", &CaretEvent::y), field("w", &CaretEvent::w), field("h", &CaretEvent::h));
}

constexpr auto record_spec(const InputLog*)
{
    using namespace kv::json;
    return record<InputLog>("InputLog", Rule::Defaulted, field("bounds", &InputLog::bounds),
                            field("moves", &InputLog::moves), field("clicks", &InputLog::clicks),
                            field("keys", &InputLog::keys), field("carets", &InputLog::carets));
}

// The log a missing or unreadable input.json stands for: bounds {0, 0, 1, 1}
// and four empty lists.
inline InputLog default_input_log() { return InputLog{}; }

// Reads input.json; the message names the first error with its position.
Result<InputLog> parse_input_log(std::string_view bytes);

// The same log from a parsed value (no position in messages).
Result<InputLog> read_input_log_value(const kv::json::Value& v);

// Compact input.json: keys in declared order, `label` left out when empty.
std::string write_input_log(const InputLog& log);
void write_input_log(const InputLog& log, std::string& out);

std::string_view cursor_kind_name(CursorKind k);

}  // namespace kv::project
