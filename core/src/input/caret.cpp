#include "input/caret.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "input/points.h"
#include "input/search.h"

namespace kv::input {
namespace {

using project::CaretEvent;
using project::InputLog;
using project::KeyEvent;
using project::Point;

constexpr double kWideMinW = 40.0;      // wider than this ...
constexpr double kWideMaxH = 80.0;      // ... and at most this high: a text field
constexpr double kLookBackMs = 1500.0;  // keys typed this long before a run count
constexpr double kLeftInset = 6.0;
constexpr double kRightInset = 4.0;
constexpr double kNarrowW = 2.0;
constexpr double kReachMs = 2500.0;
constexpr double kLongestGapMs = 700.0;

bool is_wide(const CaretEvent& c) { return c.w > kWideMinW && c.h <= kWideMaxH; }

bool same_rect(const CaretEvent& a, const CaretEvent& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Keys that move the caret without adding a character.
bool moves_only(std::string_view key)
{
    return key == "123" || key == "124" || key == "125" || key == "126" || key == "117" || key == "36" ||
           key == "76" || key == "48" || key == "53";
}

double char_width(double h) { return std::max(std::min(std::max(h, 10.0), 24.0) * 0.38, 6.0); }

}  // namespace

void caret_follow_targets(InputLog& log)
{
    std::vector<CaretEvent>& carets = log.carets;
    std::span<const KeyEvent> keys(log.keys);
    std::size_t b = 0;
    while (b < carets.size()) {
        if (!is_wide(carets[b])) {
            ++b;
            continue;
        }
        std::size_t e = b + 1;
        while (e < carets.size() && same_rect(carets[e], carets[b]))
            ++e;
        const double x = carets[b].x, w = carets[b].w;
        const double cw = char_width(carets[b].h);
        long long count = 0;
        std::size_t k = count_before(keys, carets[b].t - kLookBackMs, event_time);
        for (std::size_t j = b; j < e; ++j) {
            for (; k < keys.size() && keys[k].t <= carets[j].t; ++k) {
                if (moves_only(keys[k].key))
                    continue;
                if (keys[k].key == "51")
                    count = std::max(count - 1, 0LL);
                else
                    ++count;
            }
            carets[j].x = std::min(x + kLeftInset + cw * static_cast<double>(count), x + w - kRightInset);
            carets[j].w = kNarrowW;
        }
        b = e;
    }
}

Point caret_point(const InputLog& log, const CaretEvent& c)
{
    return normalize_point(log.bounds, c.x + c.w / 2, c.y + c.h / 2);
}

std::optional<Point> nearest_caret_target(const InputLog& log, double t)
{
    std::span<const CaretEvent> carets(log.carets);
    std::size_t p = count_at_or_before(carets, t, event_time);
    if (p > 0 && t - carets[p - 1].t <= kReachMs)
        return caret_point(log, carets[p - 1]);
    if (p < carets.size() && carets[p].t - t <= kReachMs)
        return caret_point(log, carets[p]);
    return std::nullopt;
}

std::optional<Point> caret_target_at(const InputLog& log, double t)
{
    std::span<const CaretEvent> carets(log.carets);
    std::size_t p = count_at_or_before(carets, t, event_time);
    if (p > 0 && p < carets.size()) {
        const CaretEvent& a = carets[p - 1];
        const CaretEvent& b = carets[p];
        double gap = b.t - a.t;
        if (gap > 0 && gap < kLongestGapMs) {
            // In an ordered log a.t <= t < b.t; the clamp only keeps an
            // out-of-order log from extrapolating.
            double f = std::min(1.0, std::max(0.0, (t - a.t) / gap));
            double ax = a.x + a.w / 2, ay = a.y + a.h / 2;
            double bx = b.x + b.w / 2, by = b.y + b.h / 2;
            return normalize_point(log.bounds, ax + f * (bx - ax), ay + f * (by - ay));
        }
    }
    return nearest_caret_target(log, t);
}

}  // namespace kv::input
