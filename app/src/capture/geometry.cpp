#include "capture/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::capture {

double round_half_away(double v)
{
    return std::round(v);  // std::round rounds halves away from zero
}

std::int32_t to_i32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t to_u32(double v)
{
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

double to_logical(double p, double m, double s)
{
    return (p - m) / s + m / s;
}

Result<Target> resolve_display_target(const std::string& mode, std::optional<std::uint32_t> display_id,
                                      const std::optional<LogicalRect>& area,
                                      const std::vector<DisplayRecord>& displays)
{
    const DisplayRecord* d = nullptr;
    if (display_id) {
        for (const auto& r : displays)
            if (r.id == *display_id) {
                d = &r;
                break;
            }
    } else if (!displays.empty()) {
        d = &displays.front();
    }
    if (!d)
        return fail("display not found");

    Target t;
    t.display = *d;
    double s = d->scale;
    double mx = d->x, my = d->y;
    if (mode == "area") {
        if (!area)
            return fail("area missing");
        t.kind = TargetKind::Area;
        t.bounds = *area;
        double left_f = ((area->x - mx / s) * s + mx) - mx;
        double top_f = ((area->y - my / s) * s + my) - my;
        t.crop = PixelRect{to_i32(round_half_away(left_f)), to_i32(round_half_away(top_f)),
                           to_i32(round_half_away(left_f + area->width * s)),
                           to_i32(round_half_away(top_f + area->height * s))};
        t.physical_width = area->width * s;
        t.physical_height = round_half_away(area->height * s);
        return t;
    }
    t.kind = TargetKind::Display;
    t.bounds = LogicalRect{mx / s, my / s, d->width / s, d->height / s};
    t.physical_width = d->width;
    t.physical_height = d->height;
    return t;
}

Target window_target(const DisplayRecord& display, PixelRect f)
{
    Target t;
    t.kind = TargetKind::Window;
    t.display = display;
    double s = display.scale, mx = display.x, my = display.y;
    t.bounds = LogicalRect{to_logical(f.left, mx, s), to_logical(f.top, my, s),
                           (double(f.right) - f.left) / s, (double(f.bottom) - f.top) / s};
    t.physical_width = double(f.right) - f.left;
    t.physical_height = double(f.bottom) - f.top;
    return t;
}

std::optional<DisplayRecord> nearest_display(const std::vector<DisplayRecord>& displays, PixelRect r)
{
    const DisplayRecord* best = nullptr;
    double best_area = 0;
    for (const auto& d : displays) {
        double w = std::min<double>(r.right, double(d.x) + d.width) - std::max<double>(r.left, d.x);
        double h = std::min<double>(r.bottom, double(d.y) + d.height) - std::max<double>(r.top, d.y);
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = &d;
        }
    }
    if (!best) {
        double cx = (double(r.left) + r.right) / 2, cy = (double(r.top) + r.bottom) / 2;
        double best_dist = std::numeric_limits<double>::infinity();
        for (const auto& d : displays) {
            double dx = std::max({double(d.x) - cx, 0.0, cx - (double(d.x) + d.width)});
            double dy = std::max({double(d.y) - cy, 0.0, cy - (double(d.y) + d.height)});
            double dist = dx * dx + dy * dy;
            if (dist < best_dist) {
                best_dist = dist;
                best = &d;
            }
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

VideoFormat video_format(double wl, double hl, double wp, double hp, std::optional<std::uint32_t> max_long_side,
                         std::uint32_t fps)
{
    double k;
    if (max_long_side && *max_long_side != 0)
        k = std::fmin(*max_long_side / std::fmax(std::fmax(wl, hl), 1.0), wp / std::fmax(wl, 1.0));
    else
        k = wp / std::fmax(wl, 1.0);
    std::uint32_t W = std::min(to_u32(std::fmax(round_half_away(wl * k), 2.0)),
                               to_u32(std::fmax(round_half_away(wp), 2.0)));
    std::uint32_t H = std::min(to_u32(std::fmax(round_half_away(hl * k), 2.0)), to_u32(std::fmax(hp, 2.0)));

    VideoFormat f;
    f.fps = std::clamp<std::uint32_t>(fps, kMinFps, kMaxFps);
    double bits = double(W) * double(H) * double(f.fps) * 0.08;
    f.bit_rate = std::clamp<std::uint32_t>(to_u32(bits), 4'000'000, 60'000'000);
    f.width = std::max<std::uint32_t>(W & ~1u, 2);
    f.height = std::max<std::uint32_t>(H & ~1u, 2);
    f.frame_duration = 10'000'000 / f.fps;
    f.min_frame_gap = f.frame_duration - 20'000;
    return f;
}

bool keeps_frame(std::int64_t time, std::int64_t last_kept, std::int64_t min_frame_gap)
{
    std::int64_t d;
    if (__builtin_sub_overflow(time, last_kept, &d))
        d = time > last_kept ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return d >= min_frame_gap;
}

std::optional<PixelRect> source_rect(std::uint32_t content_w, std::uint32_t content_h, std::uint32_t image_w,
                                     std::uint32_t image_h, const std::optional<PixelRect>& crop)
{
    auto cw = static_cast<std::int32_t>(std::min<std::uint32_t>({content_w, image_w, 0x7fffffffu}));
    auto ch = static_cast<std::int32_t>(std::min<std::uint32_t>({content_h, image_h, 0x7fffffffu}));
    PixelRect r{0, 0, cw, ch};
    if (crop)
        r = PixelRect{std::clamp(crop->left, 0, cw), std::clamp(crop->top, 0, ch), std::clamp(crop->right, 0, cw),
                      std::clamp(crop->bottom, 0, ch)};
    if (r.width() < 2 || r.height() < 2)
        return std::nullopt;
    return r;
}

PixelRect letterbox(std::int32_t sw, std::int32_t sh, std::uint32_t W, std::uint32_t H)
{
    double s = std::fmin(double(W) / sw, double(H) / sh);
    std::int32_t dw = to_i32(round_half_away(sw * s));
    std::int32_t dh = to_i32(round_half_away(sh * s));
    std::int32_t ox = static_cast<std::int32_t>((std::int64_t(W) - dw) / 2);
    std::int32_t oy = static_cast<std::int32_t>((std::int64_t(H) - dh) / 2);
    return PixelRect{ox, oy, ox + dw, oy + dh};
}

PixelRect chroma_aligned(PixelRect r)
{
    std::int32_t left = r.left & ~1, top = r.top & ~1;
    std::int32_t w = std::max(r.width() & ~1, 2), h = std::max(r.height() & ~1, 2);
    return PixelRect{left, top, left + w, top + h};
}

}  // namespace kv::capture
