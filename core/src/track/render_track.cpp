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

// ---- the phases of one frame, each with the state it carries to the next

// Where a frame lies: its output time, its source time and what its clip says
// about the cursor.
struct FrameTime {
    double t_out = 0.0;
    double t_src = 0.0;
    bool slice_hides = false;
    bool slice_raw_mouse = false;
};

FrameTime frame_time(std::span<const Slice> slices, const SliceMap& map, double duration, double fps, std::size_t i)
{
    FrameTime ft;
    ft.t_out = static_cast<double>(i) * 1000.0 / fps;
    if (!slices.empty()) {
        const double t = std::min(ft.t_out, duration);
        const std::size_t j = map.slice_at(t);
        const Slice& s = slices[j];
        ft.t_src = s.sourceStartMs + (t - map.out_start(j)) * s.timeScale;
        ft.slice_hides = s.hideCursor;
        ft.slice_raw_mouse = s.disableSmoothMouse;
    }
    return ft;
}

// The cursor: target and shape from the log, the smoothed position, the
// typing flag, the pressed-button spring and the opacity.
class CursorPhase {
public:
    CursorPhase(const Project& project, const InputLog& log, double dt)
        : log_(log),
          anim_(project.config.animations),
          dt_(dt),
          substeps_(std::max(1, static_cast<int>(std::ceil(dt / (1.0 / 240.0))))),
          h_(dt / substeps_),
          smooth_(SmoothDamp::for_time(anim_.cursorSmoothMs, dt)),
          hide_all_(project.config.cursor.hide),
          hide_still_ms_(project.config.cursor.hideNotMovingAfterMs),
          keys_(log.keys),
          key_seeker_(keys_, input::event_time),
          have_moves_(!log.moves.empty()),
          seeker_(std::span<const MoveEvent>(log.moves), input::event_time),
          buttons_(log.clicks),
          typing_prefix_(keys_.size() + 1, 0)
    {
        // typing_prefix_[k]: presses among the first k keys that count as
        // typing (no Windows key, Alt or Ctrl held; Shift alone may be).
        for (std::size_t k = 0; k < keys_.size(); ++k)
            typing_prefix_[k + 1] = typing_prefix_[k] + ((keys_[k].down && (keys_[k].mods & 13) == 0) ? 1 : 0);
    }

    void step(const FrameTime& ft, bool first)
    {
        // Target and shape.
        Point target{0.5, 0.5};
        kind_ = 0;
        if (have_moves_) {
            CursorSample c =
                cursor_at(log_, seeker_, ft.slice_raw_mouse ? ft.t_src : ft.t_src + anim_.cursorSmoothMs);
            target = c.p;
            kind_ = c.kind;
        }

        // Position.
        if (first || ft.slice_raw_mouse) {
            pos_x_ = target.x;
            pos_y_ = target.y;
            vel_x_ = vel_y_ = 0.0;
        } else {
            smooth_damp(pos_x_, target.x, vel_x_, smooth_);
            smooth_damp(pos_y_, target.y, vel_y_, smooth_);
        }

        // Typing hides the cursor until it moves.
        keys_before_ = key_seeker_.count_at_or_before(ft.t_src);
        if (keys_before_ > key_cursor_ && typing_prefix_[keys_before_] > typing_prefix_[key_cursor_])
            typing_ = true;
        key_cursor_ = keys_before_;
        const double movement = std::fabs(target.x - prev_target_.x) + std::fabs(target.y - prev_target_.y);
        if (!first && movement > kTypingMoveThreshold)
            typing_ = false;

        // Scale: a spring toward 0.78 while the left button is held.
        const double scale_target = buttons_.left_held(ft.t_src) ? kPressedScale : 1.0;
        for (int s = 0; s < substeps_; ++s) {
            const double before = scale_ - scale_target;
            scale_vel_ += (-kSpringStiffness * (scale_ - scale_target) - kSpringDamping * scale_vel_) * h_;
            scale_ += scale_vel_ * h_;
            const double after = scale_ - scale_target;
            if (before != 0.0 && after != 0.0 && ((before < 0.0) != (after < 0.0) || std::isnan(after))) {
                scale_ = scale_target;
                scale_vel_ = 0.0;
            }
        }
        if (std::fabs(scale_vel_) < 0.01 && std::fabs(scale_ - scale_target) < 0.001) {
            scale_vel_ = 0.0;
            scale_ = scale_target;
        }

        // Opacity.
        if (movement > kMovedThreshold)
            last_moved_ms_ = ft.t_out;
        const bool hidden = hide_all_ || ft.slice_hides ||
                            (hide_still_ms_ && ft.t_out - last_moved_ms_ > *hide_still_ms_) || typing_;
        const double alpha_target = hidden ? 0.0 : 1.0;
        if (alpha_ < alpha_target)
            alpha_ = std::min(alpha_target, alpha_ + 2.0 * dt_);
        else if (alpha_ > alpha_target)
            alpha_ = std::max(alpha_target, alpha_ - 2.0 * dt_);

        prev_target_ = target;
    }

    double x() const { return pos_x_; }
    double y() const { return pos_y_; }
    std::uint8_t kind() const { return kind_; }
    double scale() const { return scale_; }
    double alpha() const { return alpha_; }
    // Key events at or before the frame's source time.
    std::size_t keys_before() const { return keys_before_; }

private:
    const InputLog& log_;
    const project::Animations& anim_;
    const double dt_;
    const int substeps_;
    const double h_;
    const SmoothDamp smooth_;
    const bool hide_all_;
    const std::optional<double> hide_still_ms_;
    const std::span<const KeyEvent> keys_;
    input::TimeSeeker<KeyEvent, decltype(input::event_time)> key_seeker_;
    const bool have_moves_;
    MoveSeeker seeker_;
    const ButtonIndex buttons_;
    std::vector<std::uint32_t> typing_prefix_;

    Point prev_target_{0.0, 0.0};
    double pos_x_ = 0.0, pos_y_ = 0.0, vel_x_ = 0.0, vel_y_ = 0.0;
    std::uint8_t kind_ = 0;
    std::size_t key_cursor_ = 0, keys_before_ = 0;
    bool typing_ = false;
    double last_moved_ms_ = 0.0;
    double scale_ = 1.0, scale_vel_ = 0.0;
    double alpha_ = 1.0;
};

// Zoom and camera: the zoom of the strongest active region, the follow
// target (the caret while typing, else the cursor path ahead) and the view
// centre inside the crop.
class ViewPhase {
public:
    ViewPhase(const Project& project, const InputLog& log, double dt)
        : log_(log),
          anim_(project.config.animations),
          crop_(project.config.crop),
          follow_smooth_(SmoothDamp::for_time(anim_.followSmoothMs, dt)),
          typing_smooth_(SmoothDamp::for_time(anim_.typingSmoothMs, dt)),
          zoom_smooth_(SmoothDamp::for_omega(kZoomOmega, dt)),
          edge_follow_(anim_.follow == "edge"),
          crop_centre_{crop_.x + crop_.width / 2, crop_.y + crop_.height / 2},
          keys_(log.keys),
          have_moves_(!log.moves.empty()),
          ahead_seeker_(std::span<const MoveEvent>(log.moves), input::event_time)
    {
        std::vector<Range> ranges;
        for (const ZoomRegion& z : project.scene.zooms) {
            zooms_.push_back({z.sourceStartMs, z.sourceEndMs, std::log(std::max(z.zoom, 1.0)),
                              std::max(z.easeInMs.value_or(anim_.easeInMs), 1.0),
                              std::max(z.easeOutMs.value_or(anim_.easeOutMs), 1.0), z.instant,
                              z.kind == project::ZoomKind::Manual, z.manualTargetPoint});
            // A disabled region is never active: an empty range keeps it out.
            ranges.push_back(z.isDisabled ? Range{1.0, 0.0} : Range{z.sourceStartMs, z.sourceEndMs});
        }
        zoom_index_ = IntervalIndex(ranges);
    }

    void step(const FrameTime& ft, bool first, const CursorPhase& cursor)
    {
        const double t_src = ft.t_src;

        // Zoom: the strongest active region wins, blended in log space.
        double log_target = 0.0;
        Point manual = crop_centre_;
        double manual_weight = 0.0;
        bool any_instant = false;
        for (std::uint32_t k : zoom_index_.candidates(t_src)) {
            const ZoomItem& z = zooms_[k];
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
            zoom_state_ = zoom_target;
            zoom_vel_ = 0.0;
        } else {
            smooth_damp(zoom_state_, zoom_target, zoom_vel_, zoom_smooth_);
        }
        zoom_ = std::max(zoom_state_, 1.0);

        // Follow target: the caret while typing, else the cursor path ahead.
        const std::size_t keys_before = cursor.keys_before();
        std::optional<Point> caret;
        if ((keys_before > 0 && t_src - keys_[keys_before - 1].t <= kKeyBeforeMs) ||
            (keys_before < keys_.size() && keys_[keys_before].t - t_src <= kKeyAfterMs))
            caret = input::caret_target_at(log_, t_src);
        Point follow;
        if (caret)
            follow = *caret;
        else if (have_moves_)
            follow = cursor_at(log_, ahead_seeker_, t_src + kFollowLookAhead * anim_.followSmoothMs).p;
        else
            follow = {cursor.x(), cursor.y()};
        follow.x = clampd(follow.x, crop_.x, crop_.x + crop_.width);
        follow.y = clampd(follow.y, crop_.y, crop_.y + crop_.height);

        // View centre.
        if (first) {
            cen_x_ = follow.x;
            cen_y_ = follow.y;
            cen_vx_ = cen_vy_ = 0.0;
        } else if (edge_follow_) {
            auto goal = [](double centre, double target, double half) {
                const double dead = kDeadZone * half;
                const double d = target - centre;
                if (std::fabs(d) > dead)
                    return centre + d - (d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0) * dead;
                return centre;
            };
            const double gx = goal(cen_x_, follow.x, crop_.width / zoom_ * 0.5);
            const double gy = goal(cen_y_, follow.y, crop_.height / zoom_ * 0.5);
            smooth_damp(cen_x_, gx, cen_vx_, follow_smooth_);
            smooth_damp(cen_y_, gy, cen_vy_, follow_smooth_);
        } else {
            const SmoothDamp& p = caret ? typing_smooth_ : follow_smooth_;
            smooth_damp(cen_x_, follow.x, cen_vx_, p);
            smooth_damp(cen_y_, follow.y, cen_vy_, p);
        }
        auto view = [&](double centre, double towards, double origin, double size) {
            const double half = size / zoom_ * 0.5;
            if (2.0 * half >= size)
                return origin + size / 2;
            return clampd(centre + (towards - centre) * manual_weight, origin + half, origin + size - half);
        };
        view_x_ = view(cen_x_, manual.x, crop_.x, crop_.width);
        view_y_ = view(cen_y_, manual.y, crop_.y, crop_.height);
    }

    double zoom() const { return zoom_; }
    double x() const { return view_x_; }
    double y() const { return view_y_; }

private:
    const InputLog& log_;
    const project::Animations& anim_;
    const project::Rect& crop_;
    const SmoothDamp follow_smooth_, typing_smooth_, zoom_smooth_;
    const bool edge_follow_;
    const Point crop_centre_;
    const std::span<const KeyEvent> keys_;
    const bool have_moves_;
    MoveSeeker ahead_seeker_;
    std::vector<ZoomItem> zooms_;
    IntervalIndex zoom_index_;

    double zoom_state_ = 1.0, zoom_vel_ = 0.0, zoom_ = 1.0;
    double cen_x_ = 0.0, cen_y_ = 0.0, cen_vx_ = 0.0, cen_vy_ = 0.0;
    double view_x_ = 0.0, view_y_ = 0.0;
};

// The cut transition in force at a frame's output time (not capped at the
// duration).
struct TransitionAt {
    std::uint8_t kind = 0;
    double p = 0.0;
    double other_t = 0.0;
    double other_alpha = 0.0;
};

class TransitionPhase {
public:
    TransitionPhase(const Project& project, const SliceMap& map) : slices_(project.scene.slices), media_ms_(project.media.durationMs)
    {
        std::vector<Range> ranges;
        if (slices_.size() >= 2) {
            for (std::size_t j = 1; j < slices_.size(); ++j) {
                if (!slices_[j].transition)
                    continue;
                const project::Transition& t = *slices_[j].transition;
                CutItem c{j, map.out_start(j), std::max(t.durationMs * 0.5, 1.0), std::max(t.durationMs, 1.0),
                          transition_kind_number(t.kind)};
                // A little wider than |tOut - cut| < half, for rounding.
                double slack = (std::fabs(c.cut) + c.half) * 1e-9 + 1e-9;
                cuts_.push_back(c);
                ranges.push_back({c.cut - c.half - slack, c.cut + c.half + slack});
            }
        }
        cut_index_ = IntervalIndex(ranges);
    }

    TransitionAt at(const FrameTime& ft) const
    {
        const double t_out = ft.t_out;
        TransitionAt out;
        out.other_t = ft.t_src;
        for (std::uint32_t k : cut_index_.candidates(t_out)) {
            const CutItem& c = cuts_[k];
            const double d = t_out - c.cut;
            if (!(std::fabs(d) < c.half))
                continue;
            const double p = 1.0 - std::fabs(d) / c.half;
            out.kind = c.kind;
            out.p = t_out < c.cut ? p : -p;
            if (c.kind == kDissolve) {
                const double q = clampd((d + c.half) / c.duration, 0.0, 1.0);
                const double s = (3.0 - 2.0 * q) * q * q;
                if (t_out < c.cut) {
                    const Slice& next = slices_[c.slice];
                    out.other_t = std::max(0.0, next.sourceStartMs + d * std::max(next.timeScale, 0.001));
                    out.other_alpha = s;
                } else {
                    const Slice& before = slices_[c.slice - 1];
                    out.other_t = std::min(before.sourceEndMs + d * std::max(before.timeScale, 0.001), media_ms_);
                    out.other_alpha = 1.0 - s;
                }
            }
            break;
        }
        return out;
    }

private:
    const std::vector<Slice>& slices_;
    const double media_ms_;
    std::vector<CutItem> cuts_;
    IntervalIndex cut_index_;
};

// Camera layouts: the last region in list order that holds the source time,
// and the blend from the previous one.
class LayoutPhase {
public:
    LayoutPhase(const Project& project, double dt) : layouts_(project.scene.cameraLayouts), dt_(dt)
    {
        std::vector<Range> ranges;
        for (const CameraLayoutRegion& r : layouts_)
            ranges.push_back({r.sourceStartMs, r.sourceEndMs});
        index_ = IntervalIndex(ranges);
    }

    void step(const FrameTime& ft, bool first)
    {
        const double t_src = ft.t_src;
        std::int32_t idx = -1;
        std::uint8_t layout = 0;
        std::span<const std::uint32_t> lc = index_.candidates(t_src);
        for (auto it = lc.rbegin(); it != lc.rend(); ++it) {
            const CameraLayoutRegion& r = layouts_[*it];
            if (r.sourceStartMs <= t_src && t_src < r.sourceEndMs) {
                idx = static_cast<std::int32_t>(*it);
                layout = camera_layout_number(r.layout);
                break;
            }
        }
        if (first) {
            cur_idx_ = prev_idx_ = idx;
            cur_ = prev_ = layout;
            mix_ = 1.0;
        } else if (idx == cur_idx_) {
            mix_ = std::min(mix_ + 2.0 * dt_, 1.0);
        } else {
            prev_idx_ = cur_idx_;
            prev_ = cur_;
            cur_idx_ = idx;
            cur_ = layout;
            mix_ = 0.0;
        }
    }

    std::uint8_t current() const { return cur_; }
    std::uint8_t previous() const { return prev_; }
    double mix() const { return mix_; }
    std::int32_t current_index() const { return cur_idx_; }
    std::int32_t previous_index() const { return prev_idx_; }

private:
    const std::vector<CameraLayoutRegion>& layouts_;
    const double dt_;
    IntervalIndex index_;
    std::int32_t cur_idx_ = -1, prev_idx_ = -1;
    std::uint8_t cur_ = 0, prev_ = 0;
    double mix_ = 1.0;
};

// Rounds every number that is written and notes one that is not finite.
struct Rounder {
    bool finite = true;
    double operator()(double v)
    {
        double r = round4(v);
        finite = finite && std::isfinite(r);
        return r;
    }
};

// Marks: every press placed in the first clip that shows it.
void place_marks(const Project& project, const InputLog& log, const SliceMap& map, RenderTrack& tr, Rounder& round)
{
    const std::vector<Slice>& slices = project.scene.slices;
    if (slices.empty())
        return;
    const MarkPlacer placer(slices, map);
    for (const ClickEvent& c : log.clicks) {
        if (!c.down)
            continue;
        if (auto t = placer.out_time(c.t)) {
            Point p = input::normalize_point(log.bounds, c.x, c.y);
            const double at = round(*t);
            const double x = round(p.x);
            tr.clicks.push_back({at, x, round(p.y)});
        }
    }
    for (const KeyEvent& k : log.keys) {
        if (!k.down)
            continue;
        if (auto t = placer.out_time(k.t)) {
            double at = round(*t);
            tr.keys.push_back({at, key_kind_number(k.key)});
            if (!k.label.empty())
                tr.combos.push_back({at, k.label, k.mods});
        }
    }
}

}  // namespace

Result<RenderTrack> build_render_track(const Project& project, const InputLog& log, double fps)
{
    if (!(fps >= 1) || !std::isfinite(fps))
        return fail("invalid frame rate for the render track");
    const std::vector<Slice>& slices = project.scene.slices;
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

    const double dt = 1.0 / fps;
    CursorPhase cursor(project, log, dt);
    ViewPhase view(project, log, dt);
    const TransitionPhase transitions(project, map);
    LayoutPhase layouts(project, dt);
    Rounder round;

    for (std::size_t i = 0; i < count; ++i) {
        const bool first = i == 0;
        const FrameTime ft = frame_time(slices, map, duration, fps, i);
        cursor.step(ft, first);
        view.step(ft, first, cursor);
        const TransitionAt trans = transitions.at(ft);
        layouts.step(ft, first);

        tr.tSrc[i] = round(ft.t_src);
        tr.zoom[i] = round(view.zoom());
        tr.cx[i] = round(view.x());
        tr.cy[i] = round(view.y());
        tr.mx[i] = round(cursor.x());
        tr.my[i] = round(cursor.y());
        tr.cursorKind[i] = cursor.kind();
        tr.cursorScale[i] = round(cursor.scale());
        tr.cursorAlpha[i] = round(cursor.alpha());
        tr.cursorRotation[i] = 0.0;
        tr.transKind[i] = trans.kind;
        tr.transP[i] = round(trans.p);
        tr.otherTSrc[i] = round(trans.other_t);
        tr.otherAlpha[i] = round(trans.other_alpha);
        tr.layoutCur[i] = layouts.current();
        tr.layoutPrev[i] = layouts.previous();
        tr.layoutMix[i] = round(layouts.mix());
        tr.layoutCurIdx[i] = layouts.current_index();
        tr.layoutPrevIdx[i] = layouts.previous_index();
    }

    place_marks(project, log, map, tr, round);

    if (!round.finite)
        return fail("the project or its input log holds numbers too large to compute the render track with");
    return tr;
}

}  // namespace kv::track
