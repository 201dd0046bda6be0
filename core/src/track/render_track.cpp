#include "track/render_track.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "input/caret.h"
#include "input/points.h"
#include "input/search.h"
#include "track/interval_index.h"
#include "track/slice_map.h"

namespace kv::track {

using project::CameraLayoutRegion;
using project::ClickEvent;
using project::InputLog;
using project::KeyEvent;
using project::MoveEvent;
using project::Point;
using project::Project;
using project::Slice;
using project::ZoomRegion;

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

SmoothDamp SmoothDamp::for_omega(double omega, double dt)
{
    double x = omega * dt;
    return {omega, 1.0 / (1.0 + x + 0.48 * x * x + 0.235 * x * x * x), dt};
}

SmoothDamp SmoothDamp::for_time(double smooth_ms, double dt)
{
    return for_omega(2.0 / std::max(smooth_ms / 1000.0, 0.001), dt);
}

void smooth_damp(double& current, double target, double& velocity, const SmoothDamp& p)
{
    double change = current - target;
    double temp = (velocity + p.omega * change) * p.dt;
    velocity = (velocity - p.omega * temp) * p.decay;
    current = target + (change + temp) * p.decay;
}

std::uint8_t transition_kind_number(std::string_view k)
{
    if (k == "fade") return 1;
    if (k == "flash") return 2;
    if (k == "blur") return 3;
    if (k == "slide") return 4;
    if (k == "zoom") return 5;
    if (k == "dissolve") return 6;
    return 0;
}

std::uint8_t camera_layout_number(std::string_view l)
{
    if (l == "hidden") return 1;
    if (l == "large") return 2;
    if (l == "camera") return 3;
    if (l == "side-right") return 4;
    if (l == "side-left") return 5;
    return 0;
}

std::uint8_t key_kind_number(std::string_view key)
{
    if (key == "49") return 1;
    if (key == "36" || key == "76") return 2;
    if (key == "51" || key == "117") return 3;
    if (key == "48") return 4;
    return 0;
}

namespace {

constexpr double kPressedScale = 0.78;
constexpr double kSpringStiffness = 500.0;
constexpr double kSpringDamping = 30.0;
constexpr double kTypingMoveThreshold = 0.0015;  // target movement that ends typing
constexpr double kMovedThreshold = 0.0001;       // target movement that counts as moving
constexpr double kZoomOmega = 1.0 / 0.07;        // 140 ms smoothing
constexpr double kKeyBeforeMs = 1500.0;          // typing follow: a key this long before ...
constexpr double kKeyAfterMs = 900.0;            // ... or this long after the frame
constexpr double kFollowLookAhead = 0.7;         // × followSmoothMs
constexpr double kDeadZone = 0.6;                // edge follow, of the half view
constexpr std::uint8_t kDissolve = 6;

double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

double smootherstep(double x) { return ((6.0 * x - 15.0) * x + 10.0) * x * x * x; }

// Mouse button state by prefix: "held after reading the first L clicks",
// where the list is read from its start up to the first click after tSrc.
// The scanned length is found on the running maximum of the times, which is
// exact also for a log that is out of order.
class ButtonIndex {
public:
    explicit ButtonIndex(std::span<const ClickEvent> clicks)
    {
        running_max_.reserve(clicks.size());
        held_.reserve(clicks.size() + 1);
        held_.push_back(0);
        double m = -INFINITY;
        for (const ClickEvent& c : clicks) {
            m = std::max(m, c.t);
            running_max_.push_back(m);
            bool held = c.button == project::MouseButton::Left ? c.down : held_.back() != 0;
            held_.push_back(held ? 1 : 0);
        }
    }
    bool left_held(double t) const
    {
        std::size_t n = input::count_at_or_before(std::span<const double>(running_max_), t, [](double v) { return v; });
        return held_[n] != 0;
    }

private:
    std::vector<double> running_max_;
    std::vector<std::uint8_t> held_;
};

struct CursorSample {
    Point p;
    std::uint8_t kind = 0;
};

using MoveSeeker = input::TimeSeeker<MoveEvent, decltype(input::event_time)>;

// The cursor path at time t: interpolated between the moves around it,
// normalised; the shape of the move at or before it. The log has moves.
CursorSample cursor_at(const InputLog& log, MoveSeeker& seeker, double t)
{
    std::span<const MoveEvent> moves(log.moves);
    const std::size_t p = seeker.count_at_or_before(t);
    const MoveEvent* m;
    double x, y;
    if (p == 0 || p == moves.size()) {
        m = p == 0 ? &moves.front() : &moves.back();
        x = m->x;
        y = m->y;
    } else {
        const MoveEvent& a = moves[p - 1];
        const MoveEvent& b = moves[p];
        double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0.0;
        // In an ordered log a.t <= t < b.t already; the clamp only keeps an
        // out-of-order log from extrapolating.
        f = clampd(f, 0.0, 1.0);
        m = &a;
        x = a.x + f * (b.x - a.x);
        y = a.y + f * (b.y - a.y);
    }
    return {input::normalize_point(log.bounds, x, y), static_cast<std::uint8_t>(m->cursor)};
}

// A zoom region with what the frame loop needs of it.
struct ZoomItem {
    double start, end;
    double ln_zoom;   // ln(max(zoom, 1))
    double ease_in;   // max(easeIn, 1)
    double ease_out;  // max(easeOut, 1)
    bool instant;
    bool manual;
    Point target;
};

// A cut that has a transition.
struct CutItem {
    std::size_t slice;  // the slice after the cut
    double cut;         // its output start
    double half;        // max(durationMs × 0.5, 1)
    double duration;    // max(durationMs, 1)
    std::uint8_t kind;
};

// Places a source time in the first clip that holds it, ends included.
class MarkPlacer {
public:
    MarkPlacer(std::span<const Slice> slices, const SliceMap& map) : slices_(slices), map_(map)
    {
        std::vector<Range> ranges;
        ranges.reserve(slices.size());
        for (const Slice& s : slices)
            ranges.push_back({s.sourceStartMs, s.sourceEndMs});
        index_ = IntervalIndex(ranges);
    }
    std::optional<double> out_time(double t) const
    {
        for (std::uint32_t j : index_.candidates(t)) {
            const Slice& s = slices_[j];
            if (s.sourceStartMs <= t && t <= s.sourceEndMs)
                return map_.out_start(j) + (t - s.sourceStartMs) / std::max(s.timeScale, 0.001);
        }
        return std::nullopt;
    }

private:
    std::span<const Slice> slices_;
    const SliceMap& map_;
    IntervalIndex index_;
};

}  // namespace

Result<RenderTrack> build_render_track(const Project& project, const InputLog& log, double fps)
{
    if (!(fps >= 1) || !std::isfinite(fps))
        return fail("invalid frame rate for the render track");
    const std::vector<Slice>& slices = project.scene.slices;
    const project::Config& config = project.config;
    const project::Animations& anim = config.animations;
    const project::Rect& crop = config.crop;

    const SliceMap map(slices);
    const double duration = map.duration_ms();
    const double whole_frames = std::floor(duration / 1000.0 * fps);
    if (!(whole_frames < static_cast<double>(kMaxTrackFrames)))
        return fail("the edit is too long for a render track: more than " + std::to_string(kMaxTrackFrames) +
                    " frames at this frame rate (is a clip slowed down to almost nothing?)");
    const std::size_t count = static_cast<std::size_t>(whole_frames) + 1;

    RenderTrack tr;
    tr.fps = fps;
    tr.durationMs = duration;
    tr.count = count;
    for (auto* list : {&tr.tSrc, &tr.zoom, &tr.cx, &tr.cy, &tr.mx, &tr.my, &tr.cursorScale, &tr.cursorAlpha,
                       &tr.cursorRotation, &tr.transP, &tr.otherTSrc, &tr.otherAlpha, &tr.layoutMix})
        list->resize(count);
    for (auto* list : {&tr.cursorKind, &tr.transKind, &tr.layoutCur, &tr.layoutPrev})
        list->resize(count);
    tr.layoutCurIdx.resize(count);
    tr.layoutPrevIdx.resize(count);

    // ---- fixed per call
    const double dt = 1.0 / fps;
    const int substeps = std::max(1, static_cast<int>(std::ceil(dt / (1.0 / 240.0))));
    const double h = dt / substeps;
    const SmoothDamp cursor_smooth = SmoothDamp::for_time(anim.cursorSmoothMs, dt);
    const SmoothDamp follow_smooth = SmoothDamp::for_time(anim.followSmoothMs, dt);
    const SmoothDamp typing_smooth = SmoothDamp::for_time(anim.typingSmoothMs, dt);
    const SmoothDamp zoom_smooth = SmoothDamp::for_omega(kZoomOmega, dt);
    const bool edge_follow = anim.follow == "edge";
    const bool hide_all = config.cursor.hide;
    const std::optional<double> hide_still_ms = config.cursor.hideNotMovingAfterMs;
    const Point crop_centre{crop.x + crop.width / 2, crop.y + crop.height / 2};

    std::span<const KeyEvent> keys(log.keys);
    input::TimeSeeker key_seeker(keys, input::event_time);
    const bool have_moves = !log.moves.empty();
    MoveSeeker cursor_seeker(std::span<const MoveEvent>(log.moves), input::event_time);
    MoveSeeker ahead_seeker(std::span<const MoveEvent>(log.moves), input::event_time);
    const ButtonIndex buttons(log.clicks);
    // typing_prefix[k]: presses among the first k keys that count as typing
    // (no Windows key, Alt or Ctrl held; Shift alone may be).
    std::vector<std::uint32_t> typing_prefix(keys.size() + 1, 0);
    for (std::size_t k = 0; k < keys.size(); ++k)
        typing_prefix[k + 1] = typing_prefix[k] + ((keys[k].down && (keys[k].mods & 13) == 0) ? 1 : 0);

    std::vector<ZoomItem> zooms;
    std::vector<Range> zoom_ranges;
    for (const ZoomRegion& z : project.scene.zooms) {
        zooms.push_back({z.sourceStartMs, z.sourceEndMs, std::log(std::max(z.zoom, 1.0)),
                         std::max(z.easeInMs.value_or(anim.easeInMs), 1.0),
                         std::max(z.easeOutMs.value_or(anim.easeOutMs), 1.0), z.instant,
                         z.kind == project::ZoomKind::Manual, z.manualTargetPoint});
        // A disabled region is never active: an empty range keeps it out.
        zoom_ranges.push_back(z.isDisabled ? Range{1.0, 0.0} : Range{z.sourceStartMs, z.sourceEndMs});
    }
    const IntervalIndex zoom_index(zoom_ranges);

    const std::vector<CameraLayoutRegion>& layouts = project.scene.cameraLayouts;
    std::vector<Range> layout_ranges;
    for (const CameraLayoutRegion& r : layouts)
        layout_ranges.push_back({r.sourceStartMs, r.sourceEndMs});
    const IntervalIndex layout_index(layout_ranges);

    std::vector<CutItem> cuts;
    std::vector<Range> cut_ranges;
    if (slices.size() >= 2) {
        for (std::size_t j = 1; j < slices.size(); ++j) {
            if (!slices[j].transition)
                continue;
            const project::Transition& t = *slices[j].transition;
            CutItem c{j, map.out_start(j), std::max(t.durationMs * 0.5, 1.0), std::max(t.durationMs, 1.0),
                      transition_kind_number(t.kind)};
            // A little wider than |tOut - cut| < half, for rounding.
            double slack = (std::fabs(c.cut) + c.half) * 1e-9 + 1e-9;
            cuts.push_back(c);
            cut_ranges.push_back({c.cut - c.half - slack, c.cut + c.half + slack});
        }
    }
    const IntervalIndex cut_index(cut_ranges);

    // ---- carried from frame to frame
    bool first = true;
    Point prev_target{0.0, 0.0};
    double pos_x = 0.0, pos_y = 0.0, vel_x = 0.0, vel_y = 0.0;
    std::size_t key_cursor = 0;
    bool typing = false;
    double last_moved_ms = 0.0;
    double scale = 1.0, scale_vel = 0.0;
    double alpha = 1.0;
    double zoom_state = 1.0, zoom_vel = 0.0;
    double cen_x = 0.0, cen_y = 0.0, cen_vx = 0.0, cen_vy = 0.0;
    std::int32_t cur_idx = -1, prev_idx = -1;
    std::uint8_t cur_layout = 0, prev_layout = 0;
    double mix = 1.0;

    bool finite = true;
    auto put = [&finite](std::vector<double>& list, std::size_t i, double v) {
        double r = round4(v);
        finite = finite && std::isfinite(r);
        list[i] = r;
    };

    for (std::size_t i = 0; i < count; ++i) {
        const double t_out = static_cast<double>(i) * 1000.0 / fps;

        // Source time.
        double t_src = 0.0;
        bool slice_hides = false, slice_raw_mouse = false;
        if (!slices.empty()) {
            const double t = std::min(t_out, duration);
            const std::size_t j = map.slice_at(t);
            const Slice& s = slices[j];
            t_src = s.sourceStartMs + (t - map.out_start(j)) * s.timeScale;
            slice_hides = s.hideCursor;
            slice_raw_mouse = s.disableSmoothMouse;
        }

        // Cursor target and shape.
        Point target{0.5, 0.5};
        std::uint8_t kind = 0;
        if (have_moves) {
            CursorSample c = cursor_at(log, cursor_seeker, slice_raw_mouse ? t_src : t_src + anim.cursorSmoothMs);
            target = c.p;
            kind = c.kind;
        }

        // Cursor position.
        if (first || slice_raw_mouse) {
            pos_x = target.x;
            pos_y = target.y;
            vel_x = vel_y = 0.0;
        } else {
            smooth_damp(pos_x, target.x, vel_x, cursor_smooth);
            smooth_damp(pos_y, target.y, vel_y, cursor_smooth);
        }

        // Typing hides the cursor until it moves.
        const std::size_t keys_before = key_seeker.count_at_or_before(t_src);
        if (keys_before > key_cursor && typing_prefix[keys_before] > typing_prefix[key_cursor])
            typing = true;
        key_cursor = keys_before;
        const double movement = std::fabs(target.x - prev_target.x) + std::fabs(target.y - prev_target.y);
        if (!first && movement > kTypingMoveThreshold)
            typing = false;

        // Cursor scale: a spring toward 0.78 while the left button is held.
        const double scale_target = buttons.left_held(t_src) ? kPressedScale : 1.0;
        for (int s = 0; s < substeps; ++s) {
            const double before = scale - scale_target;
            scale_vel += (-kSpringStiffness * (scale - scale_target) - kSpringDamping * scale_vel) * h;
            scale += scale_vel * h;
            const double after = scale - scale_target;
            if (before != 0.0 && after != 0.0 && ((before < 0.0) != (after < 0.0) || std::isnan(after))) {
                scale = scale_target;
                scale_vel = 0.0;
            }
        }
        if (std::fabs(scale_vel) < 0.01 && std::fabs(scale - scale_target) < 0.001) {
            scale_vel = 0.0;
            scale = scale_target;
        }

        // Cursor opacity.
        if (movement > kMovedThreshold)
            last_moved_ms = t_out;
        const bool hidden = hide_all || slice_hides || (hide_still_ms && t_out - last_moved_ms > *hide_still_ms) ||
                            typing;
        const double alpha_target = hidden ? 0.0 : 1.0;
        if (alpha < alpha_target)
            alpha = std::min(alpha_target, alpha + 2.0 * dt);
        else if (alpha > alpha_target)
            alpha = std::max(alpha_target, alpha - 2.0 * dt);

        // Zoom: the strongest active region wins, blended in log space.
        double log_target = 0.0;
        Point manual = crop_centre;
        double manual_weight = 0.0;
        bool any_instant = false;
        for (std::uint32_t k : zoom_index.candidates(t_src)) {
            const ZoomItem& z = zooms[k];
            if (!(z.start <= t_src && t_src < z.end))
                continue;
            double w = 1.0;
            if (z.instant) {
                any_instant = true;
            } else {
                double a = clampd((t_src - z.start) / z.ease_in, 0.0, 1.0);
                double b = clampd((z.end - t_src) / z.ease_out, 0.0, 1.0);
                w = std::min(smootherstep(a), smootherstep(b));
            }
            log_target = std::max(log_target, z.ln_zoom * w);
            if (z.manual && w > manual_weight) {
                manual = z.target;
                manual_weight = w;
            }
        }
        const double zoom_target = std::exp(log_target);
        if (first || any_instant) {
            zoom_state = zoom_target;
            zoom_vel = 0.0;
        } else {
            smooth_damp(zoom_state, zoom_target, zoom_vel, zoom_smooth);
        }
        const double zoom = std::max(zoom_state, 1.0);

        // Follow target: the caret while typing, else the cursor path ahead.
        std::optional<Point> caret;
        if ((keys_before > 0 && t_src - keys[keys_before - 1].t <= kKeyBeforeMs) ||
            (keys_before < keys.size() && keys[keys_before].t - t_src <= kKeyAfterMs))
            caret = input::caret_target_at(log, t_src);
        Point follow;
        if (caret)
            follow = *caret;
        else if (have_moves)
            follow = cursor_at(log, ahead_seeker, t_src + kFollowLookAhead * anim.followSmoothMs).p;
        else
            follow = {pos_x, pos_y};
        follow.x = clampd(follow.x, crop.x, crop.x + crop.width);
        follow.y = clampd(follow.y, crop.y, crop.y + crop.height);

        // View centre.
        if (first) {
            cen_x = follow.x;
            cen_y = follow.y;
            cen_vx = cen_vy = 0.0;
        } else if (edge_follow) {
            auto goal = [](double centre, double target, double half) {
                const double dead = kDeadZone * half;
                const double d = target - centre;
                if (std::fabs(d) > dead)
                    return centre + d - (d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0) * dead;
                return centre;
            };
            const double gx = goal(cen_x, follow.x, crop.width / zoom * 0.5);
            const double gy = goal(cen_y, follow.y, crop.height / zoom * 0.5);
            smooth_damp(cen_x, gx, cen_vx, follow_smooth);
            smooth_damp(cen_y, gy, cen_vy, follow_smooth);
        } else {
            const SmoothDamp& p = caret ? typing_smooth : follow_smooth;
            smooth_damp(cen_x, follow.x, cen_vx, p);
            smooth_damp(cen_y, follow.y, cen_vy, p);
        }
        auto view = [&](double centre, double towards, double origin, double size) {
            const double half = size / zoom * 0.5;
            if (2.0 * half >= size)
                return origin + size / 2;
            return clampd(centre + (towards - centre) * manual_weight, origin + half, origin + size - half);
        };
        const double view_x = view(cen_x, manual.x, crop.x, crop.width);
        const double view_y = view(cen_y, manual.y, crop.y, crop.height);

        // Cut transition (output time, not capped at the duration).
        std::uint8_t trans_kind = 0;
        double trans_p = 0.0, other_t = t_src, other_alpha = 0.0;
        for (std::uint32_t k : cut_index.candidates(t_out)) {
            const CutItem& c = cuts[k];
            const double d = t_out - c.cut;
            if (!(std::fabs(d) < c.half))
                continue;
            const double p = 1.0 - std::fabs(d) / c.half;
            trans_kind = c.kind;
            trans_p = t_out < c.cut ? p : -p;
            if (c.kind == kDissolve) {
                const double q = clampd((d + c.half) / c.duration, 0.0, 1.0);
                const double s = (3.0 - 2.0 * q) * q * q;
                if (t_out < c.cut) {
                    const Slice& next = slices[c.slice];
                    other_t = std::max(0.0, next.sourceStartMs + d * std::max(next.timeScale, 0.001));
                    other_alpha = s;
                } else {
                    const Slice& before = slices[c.slice - 1];
                    other_t = std::min(before.sourceEndMs + d * std::max(before.timeScale, 0.001),
                                       project.media.durationMs);
                    other_alpha = 1.0 - s;
                }
            }
            break;
        }

        // Camera layout: the last region in list order that holds tSrc.
        std::int32_t idx = -1;
        std::uint8_t layout = 0;
        std::span<const std::uint32_t> lc = layout_index.candidates(t_src);
        for (auto it = lc.rbegin(); it != lc.rend(); ++it) {
            const CameraLayoutRegion& r = layouts[*it];
            if (r.sourceStartMs <= t_src && t_src < r.sourceEndMs) {
                idx = static_cast<std::int32_t>(*it);
                layout = camera_layout_number(r.layout);
                break;
            }
        }
        if (first) {
            cur_idx = prev_idx = idx;
            cur_layout = prev_layout = layout;
            mix = 1.0;
        } else if (idx == cur_idx) {
            mix = std::min(mix + 2.0 * dt, 1.0);
        } else {
            prev_idx = cur_idx;
            prev_layout = cur_layout;
            cur_idx = idx;
            cur_layout = layout;
            mix = 0.0;
        }

        put(tr.tSrc, i, t_src);
        put(tr.zoom, i, zoom);
        put(tr.cx, i, view_x);
        put(tr.cy, i, view_y);
        put(tr.mx, i, pos_x);
        put(tr.my, i, pos_y);
        tr.cursorKind[i] = kind;
        put(tr.cursorScale, i, scale);
        put(tr.cursorAlpha, i, alpha);
        tr.cursorRotation[i] = 0.0;
        tr.transKind[i] = trans_kind;
        put(tr.transP, i, trans_p);
        put(tr.otherTSrc, i, other_t);
        put(tr.otherAlpha, i, other_alpha);
        tr.layoutCur[i] = cur_layout;
        tr.layoutPrev[i] = prev_layout;
        put(tr.layoutMix, i, mix);
        tr.layoutCurIdx[i] = cur_idx;
        tr.layoutPrevIdx[i] = prev_idx;

        prev_target = target;
        first = false;
    }

    // Marks: every press placed in the first clip that shows it.
    if (!slices.empty()) {
        const MarkPlacer placer(slices, map);
        auto put_mark = [&finite](double v) {
            double r = round4(v);
            finite = finite && std::isfinite(r);
            return r;
        };
        for (const ClickEvent& c : log.clicks) {
            if (!c.down)
                continue;
            if (auto t = placer.out_time(c.t)) {
                Point p = input::normalize_point(log.bounds, c.x, c.y);
                tr.clicks.push_back({put_mark(*t), put_mark(p.x), put_mark(p.y)});
            }
        }
        for (const KeyEvent& k : log.keys) {
            if (!k.down)
                continue;
            if (auto t = placer.out_time(k.t)) {
                double at = put_mark(*t);
                tr.keys.push_back({at, key_kind_number(k.key)});
                if (!k.label.empty())
                    tr.combos.push_back({at, k.label, k.mods});
            }
        }
    }

    if (!finite)
        return fail("the project or its input log holds numbers too large to compute the render track with");
    return tr;
}

}  // namespace kv::track
