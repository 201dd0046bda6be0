#include "monitors/sources.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "project/json.h"

namespace kv::mon {

double scale_from_dpi(std::optional<double> dpi) {
    double d = dpi && std::isfinite(*dpi) ? *dpi : 96.0;
    if (d < 49) d = 48;
    return d / 96.0;
}

std::vector<Monitor> order_monitors(const std::vector<ReportedMonitor>& reported) {
    std::vector<Monitor> out;
    bool any_primary = std::any_of(reported.begin(), reported.end(), [](auto& m) { return m.primary; });
    for (size_t i = 0; i < reported.size(); ++i) {
        const ReportedMonitor& r = reported[i];
        Monitor m;
        m.name = r.name;
        m.left = r.rect.x;
        m.top = r.rect.y;
        m.width = r.rect.width;
        m.height = r.rect.height;
        m.scale = scale_from_dpi(r.dpi);
        m.primary = any_primary ? r.primary : i == 0;
        out.push_back(std::move(m));
    }
    std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    std::uint32_t id = 0;
    for (Monitor& m : out) m.id = id++;
    return out;
}

std::vector<DisplayInfo> display_infos(const std::vector<Monitor>& monitors) {
    std::vector<DisplayInfo> out;
    std::uint32_t n = 0;
    for (const Monitor& m : monitors) {
        ++n;
        DisplayInfo d;
        d.id = m.id;
        d.name = m.primary ? "Main Display" : "Display " + std::to_string(n);
        d.x = m.left / m.scale;
        d.y = m.top / m.scale;
        d.width = m.width / m.scale;
        d.height = m.height / m.scale;
        d.is_main = m.primary;
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<WindowDescription> describe_window(const ReportedWindow& w, std::uint32_t own_pid) {
    if (!w.visible || w.minimised || w.tool || w.cloaked) return std::nullopt;
    if (w.pid && *w.pid == own_pid) return std::nullopt;
    std::string title = clip_title(w.title);
    if (title.empty() || !w.bounds) return std::nullopt;
    return WindowDescription{w.handle, std::move(title), app_name_from_exe(w.exe_path), *w.bounds};
}

namespace {

long long overlap(int a0, int a1, int b0, int b1) { return std::max(0LL, static_cast<long long>(std::min(a1, b1)) - std::max(a0, b0)); }

// Distance between two intervals; 0 when they touch or overlap.
long long gap(int a0, int a1, int b0, int b1) {
    if (a1 <= b0) return static_cast<long long>(b0) - a1;
    if (b1 <= a0) return static_cast<long long>(a0) - b1;
    return 0;
}

}  // namespace

std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors, const PixelRect& r) {
    const Monitor* best = nullptr;
    long long best_area = 0;
    for (const Monitor& m : monitors) {
        long long area = overlap(r.x, r.x + r.width, m.left, m.left + m.width) *
                         overlap(r.y, r.y + r.height, m.top, m.top + m.height);
        if (area > best_area) {
            best_area = area;
            best = &m;
        }
    }
    if (!best) {
        long long best_d = std::numeric_limits<long long>::max();
        for (const Monitor& m : monitors) {
            long long dx = gap(r.x, r.x + r.width, m.left, m.left + m.width);
            long long dy = gap(r.y, r.y + r.height, m.top, m.top + m.height);
            long long d = dx * dx + dy * dy;
            if (d < best_d) {
                best_d = d;
                best = &m;
            }
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

LogicalRect to_logical(const PixelRect& r, const Monitor& m) {
    double s = m.scale;
    return {(r.x - m.left) / s + m.left / s, (r.y - m.top) / s + m.top / s, r.width / s, r.height / s};
}

std::optional<WindowInfo> monitor_for_window(const WindowDescription& w, const std::vector<Monitor>& monitors) {
    auto m = nearest_monitor(monitors, w.bounds);
    if (!m) return std::nullopt;
    LogicalRect l = to_logical(w.bounds, *m);
    if (l.width < 120 || l.height < 80) return std::nullopt;
    return WindowInfo{static_cast<std::uint32_t>(w.handle), w.title, w.app, l.x, l.y, l.width, l.height};
}

CaptureSources build_capture_sources(const std::vector<Monitor>& monitors,
                                     const std::vector<ReportedWindow>& windows_topmost_first,
                                     std::uint32_t own_pid) {
    CaptureSources out;
    out.displays = display_infos(monitors);
    for (const ReportedWindow& w : windows_topmost_first) {
        auto d = describe_window(w, own_pid);
        if (!d) continue;
        if (auto info = monitor_for_window(*d, monitors)) out.windows.push_back(std::move(*info));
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

std::string write_capture_sources(const CaptureSources& s) {
    std::string out = "{\"displays\":[";
    bool first = true;
    for (const DisplayInfo& d : s.displays) {
        if (!first) out += ',';
        first = false;
        out += "{\"id\":" + std::to_string(d.id) + ",\"name\":";
        json::append_string(out, d.name);
        out += ",\"x\":";
        json::append_double(out, d.x);
        out += ",\"y\":";
        json::append_double(out, d.y);
        out += ",\"width\":";
        json::append_double(out, d.width);
        out += ",\"height\":";
        json::append_double(out, d.height);
        out += ",\"isMain\":";
        out += d.is_main ? "true}" : "false}";
    }
    out += "],\"windows\":[";
    first = true;
    for (const WindowInfo& w : s.windows) {
        if (!first) out += ',';
        first = false;
        out += "{\"id\":" + std::to_string(w.id) + ",\"title\":";
        json::append_string(out, w.title);
        out += ",\"app\":";
        json::append_string(out, w.app);
        out += ",\"x\":";
        json::append_double(out, w.x);
        out += ",\"y\":";
        json::append_double(out, w.y);
        out += ",\"width\":";
        json::append_double(out, w.width);
        out += ",\"height\":";
        json::append_double(out, w.height);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace kv::mon
