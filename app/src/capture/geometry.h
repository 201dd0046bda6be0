// The arithmetic of a capture: where the target lies, how large the video is,
// which frames are kept and where a frame is drawn in the video. No platform
// calls; every function is a plain computation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/display_record.h"
#include "common/result.h"

namespace kv::capture {

// Rounds to the nearest integer, halves away from zero.
double round_half_away(double v);
// Clamps to the signed 32-bit range; not-a-number gives 0.
std::int32_t to_i32(double v);
// Clamps to 0..4294967295 and truncates; not-a-number gives 0.
std::uint32_t to_u32(double v);

struct LogicalRect {  // logical desktop units
    double x = 0, y = 0, width = 0, height = 0;
};

struct PixelRect {  // left, top, right, bottom
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const PixelRect&) const = default;
};

enum class TargetKind { Display, Window, Area };

struct Target {
    TargetKind kind = TargetKind::Display;
    DisplayRecord display;
    LogicalRect bounds;               // what the video shows, logical units
    double physical_width = 0;        // physical pixels
    double physical_height = 0;
    std::optional<PixelRect> crop;    // area only: relative to the display's corner
};

// Display and area targets. `mode` "area" records an area of the display,
// anything else but "window" the whole display. Fails with "display not
// found" or "area missing".
Result<Target> resolve_display_target(const std::string& mode, std::optional<std::uint32_t> display_id,
                                      const std::optional<LogicalRect>& area,
                                      const std::vector<DisplayRecord>& displays);

// A window target from its frame rectangle (root coordinates, physical) on
// the display that shows it.
Target window_target(const DisplayRecord& display, PixelRect frame);

// The display that shows most of `r`; when none overlaps, the nearest.
// Empty only when the list is empty.
std::optional<DisplayRecord> nearest_display(const std::vector<DisplayRecord>& displays, PixelRect r);

// A physical point in logical desktop units of a display: (p − m)/s + m/s.
double to_logical(double p, double m, double s);

// The frame rates the recorder offers.
inline constexpr std::uint32_t kMinFps = 10;
inline constexpr std::uint32_t kMaxFps = 120;

struct VideoFormat {
    std::uint32_t width = 0, height = 0;  // even, at least 2
    std::uint32_t fps = 0;                // 10..120
    std::uint32_t bit_rate = 0;           // 4,000,000..60,000,000
    std::int64_t frame_duration = 0;      // 100-ns units
    std::int64_t min_frame_gap = 0;       // 100-ns units
};

// Video size, rates and frame spacing of a target. `max_long_side` 0 or none
// means no cap; the video is never larger than the source.
VideoFormat video_format(double bounds_w, double bounds_h, double physical_w, double physical_h,
                         std::optional<std::uint32_t> max_long_side, std::uint32_t fps);

// Frame spacing: true when a frame at `time` is kept after one kept at
// `last_kept` (both 100-ns units; the first frame always passes).
bool keeps_frame(std::int64_t time, std::int64_t last_kept, std::int64_t min_frame_gap);

// The part of a captured image to draw: the content (clipped to the image
// buffer), cut to the crop when there is one. None when it is narrower or
// lower than 2 pixels.
std::optional<PixelRect> source_rect(std::uint32_t content_w, std::uint32_t content_h, std::uint32_t image_w,
                                     std::uint32_t image_h, const std::optional<PixelRect>& crop);

// Where a source of sw × sh is drawn in a W × H video keeping its aspect
// ratio, centred, with black bars.
PixelRect letterbox(std::int32_t sw, std::int32_t sh, std::uint32_t W, std::uint32_t H);

// The letterbox rectangle moved onto the 2 × 2 grid of NV12 chroma samples:
// even corner and even size (at most one pixel off the exact rectangle).
PixelRect chroma_aligned(PixelRect r);

}  // namespace kv::capture
