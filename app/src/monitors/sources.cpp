#include "monitors/sources.h"

#include <glib.h>


#include "project/json.h"

namespace kv::mon {

std::vector<DisplayInfo> display_infos(const std::vector<DisplayRecord>& displays) {
    std::vector<DisplayInfo> out;
    std::uint32_t n = 0;
    for (const DisplayRecord& d : displays) {
        ++n;
        DisplayInfo info;
        info.id = d.id;
        info.name = d.primary ? "Main Display" : "Display " + std::to_string(n);
        info.x = d.x / d.scale;
        info.y = d.y / d.scale;
        info.width = d.width / d.scale;
        info.height = d.height / d.scale;
        info.is_main = d.primary;
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<WindowDescription> describe_window(const ReportedWindow& w, std::uint32_t own_pid) {
    if (!w.visible || w.minimised || w.tool || w.cloaked) return std::nullopt;
    if (w.pid && *w.pid == own_pid) return std::nullopt;
    std::string title = clip_title(w.title);
    if (title.empty() || !w.frame) return std::nullopt;
    return WindowDescription{w.handle, std::move(title), app_name_from_exe(w.exe_path), *w.frame};
}

std::optional<WindowInfo> monitor_for_window(const WindowDescription& w, const std::vector<DisplayRecord>& displays) {
    auto display = capture::nearest_display(displays, w.frame);
    if (!display) return std::nullopt;
    capture::LogicalRect l = capture::window_target(*display, w.frame).bounds;
    if (l.width < 120 || l.height < 80) return std::nullopt;
    return WindowInfo{static_cast<std::uint32_t>(w.handle), w.title, w.app, l.x, l.y, l.width, l.height};
}

CaptureSources build_capture_sources(const std::vector<DisplayRecord>& displays,
                                     const std::vector<ReportedWindow>& windows_topmost_first,
                                     std::uint32_t own_pid) {
    CaptureSources out;
    out.displays = display_infos(displays);
    for (const ReportedWindow& w : windows_topmost_first) {
        auto d = describe_window(w, own_pid);
        if (!d) continue;
        if (auto info = monitor_for_window(*d, displays)) out.windows.push_back(std::move(*info));
    }
    return out;
}

std::string app_name_from_exe(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() >= 4) {
        std::string_view tail = name.substr(name.size() - 4);
        if (tail == ".exe" || tail == ".EXE") name.remove_suffix(4);
    }
    return std::string(name);
}

std::string clip_title(std::string_view raw) {
    constexpr size_t kMaxUnits = 511;  // UTF-16 units, as a 512-unit buffer holds
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string out;
    size_t units = 0;
    for (const gchar* p = valid; *p && units < kMaxUnits; p = g_utf8_next_char(p)) {
        size_t need = g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
        if (units + need > kMaxUnits) {
            out += "\xEF\xBF\xBD";  // only the high surrogate would have fitted
            break;
        }
        out.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        units += need;
    }
    g_free(valid);
    return out;
}

namespace {

void append_number(std::string& out, const char* key, double v) {
    out += ",\"";
    out += key;
    out += "\":";
    json::append_double(out, v);
}

}  // namespace

std::string write_capture_sources(const CaptureSources& s) {
    std::string out = "{\"displays\":[";
    for (size_t i = 0; i < s.displays.size(); ++i) {
        const DisplayInfo& d = s.displays[i];
        out += i ? ",{\"id\":" : "{\"id\":";
        out += std::to_string(d.id) + ",\"name\":";
        json::append_string(out, d.name);
        append_number(out, "x", d.x);
        append_number(out, "y", d.y);
        append_number(out, "width", d.width);
        append_number(out, "height", d.height);
        out += d.is_main ? ",\"isMain\":true}" : ",\"isMain\":false}";
    }
    out += "],\"windows\":[";
    for (size_t i = 0; i < s.windows.size(); ++i) {
        const WindowInfo& w = s.windows[i];
        out += i ? ",{\"id\":" : "{\"id\":";
        out += std::to_string(w.id) + ",\"title\":";
        json::append_string(out, w.title);
        out += ",\"app\":";
        json::append_string(out, w.app);
        append_number(out, "x", w.x);
        append_number(out, "y", w.y);
        append_number(out, "width", w.width);
        append_number(out, "height", w.height);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace kv::mon
