#include "windows/placement.h"

#include <array>
#include <charconv>

#include "shell/uri.h"

namespace kv::win {

std::vector<LogicalDisplay> to_logical_displays(const std::vector<DisplayRecord>& displays) {
    std::vector<LogicalDisplay> out;
    for (const DisplayRecord& d : displays)
        out.push_back({d.x / d.scale, d.y / d.scale, d.width / d.scale, d.height / d.scale, d.id, d.primary});
    return out;
}

Point recorder_position(const std::vector<LogicalDisplay>& displays) {
    if (displays.empty()) return {170, 734};
    // The first display's origin is added: on X11 the primary display need not
    // sit at the desktop's origin.
    const LogicalDisplay& d = displays.front();
    return {d.x + (d.width - 1100) * 0.5, d.y + (d.height - 76) - 90};
}

Point menu_anchor(double scale, int outer_x, int outer_y, double left) {
    return {outer_x / scale + left, outer_y / scale - 6};
}

Point menu_position(Point anchor, double height) { return {anchor.x, anchor.y - height}; }

Point resize_bar_position(double scale, int outer_x, int outer_y, int outer_w, int outer_h, double w, double h) {
    double s = scale;
    return {(outer_w / s * 0.5 + outer_x / s) - 0.5 * w, (outer_h / s + outer_y / s) - h};
}

std::optional<LogicalDisplay> frame_display(const std::vector<LogicalDisplay>& displays, const FrameRect& rect,
                                            std::optional<std::uint32_t> display_id) {
    if (display_id)
        for (const LogicalDisplay& d : displays)
            if (d.id == *display_id) return d;
    for (const LogicalDisplay& d : displays)
        if (rect.x >= d.x && rect.x < d.x + d.width && rect.y >= d.y && rect.y < d.y + d.height) return d;
    if (displays.empty()) return std::nullopt;
    return displays.front();
}

std::optional<LogicalDisplay> picker_display(const std::vector<LogicalDisplay>& displays,
                                             std::optional<std::uint32_t> display_id) {
    if (!display_id) {
        if (displays.empty()) return std::nullopt;
        return displays.front();
    }
    for (const LogicalDisplay& d : displays)
        if (d.id == *display_id) return d;
    return std::nullopt;
}

Point editor_position(std::optional<DisplayRecord> recorder_display) {
    if (!recorder_display) return {60, 60};
    const DisplayRecord& d = *recorder_display;
    return {d.x / d.scale + 60, d.y / d.scale + 60};
}

std::string editor_label(std::string_view dir) {
    std::uint64_t h = 5381;
    for (unsigned char b : dir) h = (h * 33) ^ b;
    return "editor-" + std::to_string(h);
}

std::string encode_query_value(std::string_view text) { return shell::encode_uri_component(text); }

std::string url_number(double v) {
    std::array<char, 512> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), end);
}

std::string frame_page(const FrameRect& rect, const LogicalDisplay& d) {
    return "frame.html?x=" + url_number(rect.x - d.x) + "&y=" + url_number(rect.y - d.y) +
           "&w=" + url_number(rect.width) + "&h=" + url_number(rect.height);
}

std::vector<FrameRect> frame_outline(const FrameRect& rect, const LogicalDisplay& d) {
    const double t = kFrameOutline;
    const double x = rect.x - d.x, y = rect.y - d.y, w = rect.width, h = rect.height;
    return {
        {x - t, y - t, w + 2 * t, t},  // above
        {x - t, y + h, w + 2 * t, t},  // below
        {x - t, y, t, h},              // left
        {x + w, y, t, h},              // right
    };
}

LogicalDisplay outline_bounds(const FrameRect& rect) {
    const double t = kFrameOutline;
    LogicalDisplay b;
    b.x = rect.x - t;
    b.y = rect.y - t;
    b.width = rect.width + 2 * t;
    b.height = rect.height + 2 * t;
    return b;
}

std::string area_page(const LogicalDisplay& d) { return "area.html?x=" + url_number(d.x) + "&y=" + url_number(d.y); }

std::string editor_page(std::string_view dir) { return "editor.html?dir=" + encode_query_value(dir); }

std::string compressor_page(const std::optional<std::string>& input) {
    if (!input) return "compress.html";
    return "compress.html?input=" + encode_query_value(*input);
}

Result<FrameRect> read_frame_rect(const json::Value& v) {
    using Kind = json::Value::Kind;
    FrameRect r;
    double* fields[] = {&r.x, &r.y, &r.width, &r.height};
    static constexpr std::string_view kKeys[] = {"x", "y", "width", "height"};
    if (v.kind() == Kind::Array) {
        const auto& items = v.as_array();
        for (size_t i = 0; i < items.size() && i < 4; ++i) {
            auto n = json::read_f64(items[i]);
            if (!n) return fail(n.error());
            *fields[i] = *n;
        }
        if (items.size() < 4)
            return fail("invalid length " + std::to_string(items.size()) +
                        ", expected struct FrameRect with 4 elements");
        if (items.size() > 4)
            return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
        return r;
    }
    if (v.kind() != Kind::Object) return fail("invalid type: " + json::describe_unexpected(v) +
                                              ", expected struct FrameRect");
    bool seen[4] = {};
    for (const auto& [key, value] : v.as_object()) {
        for (size_t i = 0; i < 4; ++i) {
            if (key != kKeys[i]) continue;
            auto n = json::read_f64(value);
            if (!n) return fail(n.error());
            *fields[i] = *n;
            seen[i] = true;
        }
    }
    for (size_t i = 0; i < 4; ++i)
        if (!seen[i]) return fail("missing field `" + std::string(kKeys[i]) + "`");
    return r;
}

}  // namespace kv::win
