// The render track: the whole edit resolved into one entry per output frame
// (which instant of the recording it shows, zoom and view centre, cursor
// position, shape, size and opacity, the cut transition and camera layout in
// force), plus the clicks and keystrokes at their output times. Entry i
// belongs to output time i × 1000 / fps ms.
//
// build_render_track computes it in one pass from a project and the
// recording's (caret-processed, input/caret.h) input log; every easing,
// spring, smoothing and follow decision is made here, the pages only look the
// values up. Every double of the per-frame lists and of the marks is rounded
// to 4 decimals (halves away from zero); fps and durationMs are not.
//
// Pure: no I/O, no shared state; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "project/input_log.h"
#include "project/project.h"

namespace kv::track {

struct ClickMark {
    double tOutMs = 0.0;
    double x = 0.0;  // fraction of the recording's width
    double y = 0.0;
    bool operator==(const ClickMark&) const = default;
};

struct KeyMark {
    double tOutMs = 0.0;
    std::uint8_t kind = 0;  // 1 space, 2 return or keypad enter, 3 delete or forward delete, 4 tab, 0 other
    bool operator==(const KeyMark&) const = default;
};

struct ComboMark {
    double tOutMs = 0.0;
    std::string label;
    std::uint8_t mods = 0;  // 1 Windows key, 2 Shift, 4 Alt, 8 Ctrl
    bool operator==(const ComboMark&) const = default;
};

// Per-frame lists hold exactly `count` values each.
struct RenderTrack {
    double fps = 60.0;
    double durationMs = 0.0;  // output duration
    std::uint64_t count = 0;
    std::vector<double> tSrc;       // source time, ms
    std::vector<double> zoom;       // at least 1
    std::vector<double> cx, cy;     // view centre, fractions of the recording
    std::vector<double> mx, my;     // smoothed cursor, fractions of the recording
    std::vector<std::uint8_t> cursorKind;  // CursorKind order
    std::vector<double> cursorScale;       // 1 at rest, 0.78 while the left button is held
    std::vector<double> cursorAlpha;       // 0 to 1
    std::vector<double> cursorRotation;    // radians; 0
    std::vector<ClickMark> clicks;
    std::vector<KeyMark> keys;
    std::vector<ComboMark> combos;
    std::vector<std::uint8_t> transKind;  // 0 none, 1 fade, 2 flash, 3 blur, 4 slide, 5 zoom, 6 dissolve
    std::vector<double> transP;           // +: before the cut, -: from the cut on; magnitude 1 at the cut
    std::vector<double> otherTSrc;        // dissolve partner's source time, else tSrc
    std::vector<double> otherAlpha;       // dissolve partner's weight, 0 to 0.5
    std::vector<std::uint8_t> layoutCur;  // 0 bubble, 1 hidden, 2 large, 3 camera, 4 side-right, 5 side-left
    std::vector<std::uint8_t> layoutPrev;
    std::vector<double> layoutMix;        // 0 to 1, from layoutPrev to layoutCur
    std::vector<std::int32_t> layoutCurIdx;   // index in cameraLayouts, -1 for none
    std::vector<std::int32_t> layoutPrevIdx;
};

// The most frames a track may hold: 24 hours at 240 frames per second.
inline constexpr std::uint64_t kMaxTrackFrames = 24ull * 3600 * 240;

// Computes the track at `fps` (the caller clamps it into [1, 240]; below 1
// is an error). Fails otherwise only when the edit has more than
// kMaxTrackFrames frames (a clip slowed to
// almost nothing over a long stretch), or when numbers of the project or log
// are so large that the computation would leave the finite range; a track
// never holds NaN or infinity.
Result<RenderTrack> build_render_track(const project::Project& project, const project::InputLog& log, double fps);

// One step of critically damped smoothing toward `target`.
struct SmoothDamp {
    double omega = 0.0;  // 2 / smoothing time in s, per second
    double decay = 0.0;  // 1 / (1 + x + 0.48x² + 0.235x³), x = omega × dt
    double dt = 0.0;     // s

    // Parameters for a smoothing time in ms (at least 1 ms) and a step dt in s.
    static SmoothDamp for_time(double smooth_ms, double dt);
    static SmoothDamp for_omega(double omega, double dt);
};
void smooth_damp(double& current, double target, double& velocity, const SmoothDamp& p);

// round(v × 10000) / 10000, halves away from zero.
double round4(double v);

// Names to numbers; any other text gives 0.
std::uint8_t transition_kind_number(std::string_view kind);
std::uint8_t camera_layout_number(std::string_view layout);
std::uint8_t key_kind_number(std::string_view key);

}  // namespace kv::track
