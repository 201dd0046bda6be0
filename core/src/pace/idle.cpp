#include "pace/idle.h"

#include <algorithm>
#include <cmath>

#include "project/json.h"

namespace kv::pace {
namespace {

constexpr double kPressReachMs = 400.0;  // a click or key marks this far around it
constexpr double kMoveReachMs = 150.0;   // a fast move marks this far around it
constexpr double kFastSpeed = 6.0;       // pixels per 100 ms

// Sets bins floor(lo_ms / 100) .. ceil(hi_ms / 100), cut to [0, n - 1]. The
// cut happens on doubles so that no out-of-range value is converted.
void mark(std::vector<std::uint8_t>& bins, double lo_ms, double hi_ms)
{
    const double n = static_cast<double>(bins.size());
    double lo = std::max(std::floor(lo_ms / kBinMs), 0.0);
    double hi = std::min(std::ceil(hi_ms / kBinMs), n - 1);
    if (!(lo <= hi))
        return;
    std::fill(bins.begin() + static_cast<std::ptrdiff_t>(lo), bins.begin() + static_cast<std::ptrdiff_t>(hi) + 1,
              std::uint8_t{1});
}

}  // namespace

Result<std::uint64_t> idle_bin_count(double d)
{
    if (!(d > 0))
        return d <= 0 ? Result<std::uint64_t>(std::uint64_t{0}) : fail("invalid recording duration");
    double n = std::ceil(d / kBinMs);
    if (!(n <= static_cast<double>(kMaxIdleBins)))
        return fail("the recording is too long to search for idle stretches");
    return static_cast<std::uint64_t>(n);
}

Result<std::vector<IdleStretch>> mark_activity_bins(const project::InputLog& log, double d,
                                                    const SpeechMask* speech, double min_idle, double pad)
{
    auto count = idle_bin_count(d);
    if (!count)
        return std::move(count).take_error();
    std::vector<IdleStretch> out;
    const std::size_t n = static_cast<std::size_t>(*count);
    if (n == 0)
        return out;
    std::vector<std::uint8_t> bins(n, 0);

    for (const project::ClickEvent& c : log.clicks)
        mark(bins, c.t - kPressReachMs, c.t + kPressReachMs);
    for (const project::KeyEvent& k : log.keys)
        mark(bins, k.t - kPressReachMs, k.t + kPressReachMs);
    for (std::size_t i = 1; i < log.moves.size(); ++i) {
        const project::MoveEvent& a = log.moves[i - 1];
        const project::MoveEvent& b = log.moves[i];
        const double dt = std::max(b.t - a.t, 1.0);
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double speed = std::sqrt(dx * dx + dy * dy) / dt * 100.0;
        if (speed > kFastSpeed)
            mark(bins, b.t - kMoveReachMs, b.t + kMoveReachMs);
    }
    if (speech) {
        for (std::size_t i = 0, e = std::min(n, speech->size()); i < e; ++i)
            if ((*speech)[i])
                bins[i] = 1;
    }

    for (std::size_t i = 0; i < n;) {
        if (bins[i]) {
            ++i;
            continue;
        }
        std::size_t k = i;
        while (k < n && !bins[k])
            ++k;
        const double start = static_cast<double>(i) * kBinMs + pad;
        const double end = std::min(d, static_cast<double>(k) * kBinMs) - pad;
        if (end - start >= min_idle)
            out.push_back({start, end});
        i = k;
    }
    return out;
}

Result<std::vector<IdleStretch>> find_idle_stretches(const project::InputLog& log, double d,
                                                     const SpeechMask* speech, double min_idle_ms)
{
    return mark_activity_bins(log, d, speech, std::max(min_idle_ms, kMinIdleFloorMs), kIdlePadMs);
}

std::string write_idle_stretches(const std::vector<IdleStretch>& stretches)
{
    std::string s = "[";
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        s += i ? ",[" : "[";
        json::append_double(s, stretches[i].startMs);
        s += ',';
        json::append_double(s, stretches[i].endMs);
        s += ']';
    }
    s += ']';
    return s;
}

std::vector<double> keep_positive_levels(const std::vector<double>& levels)
{
    std::vector<double> out;
    for (double l : levels)
        if (l > 0)
            out.push_back(l);
    return out;
}

SpeechMask mark_levels_above(const std::vector<double>& levels, double threshold)
{
    SpeechMask mask(levels.size(), 0);
    for (std::size_t i = 0; i < levels.size(); ++i)
        mask[i] = levels[i] > threshold ? 1 : 0;
    return mask;
}

double speech_threshold(const std::vector<double>& levels)
{
    std::vector<double> positive = keep_positive_levels(levels);
    if (positive.empty())
        return 0.03;
    // The element a full ascending sort would put there.
    auto at = positive.begin() + static_cast<std::ptrdiff_t>(positive.size() / 5);
    std::nth_element(positive.begin(), at, positive.end());
    return std::max(3.0 * *at, 0.03);
}

void bridge_speech(SpeechMask& mask)
{
    std::size_t prev = 0;
    bool have_prev = false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i])
            continue;
        if (have_prev && i - prev < 5)
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(prev) + 1, mask.begin() + static_cast<std::ptrdiff_t>(i),
                      std::uint8_t{1});
        prev = i;
        have_prev = true;
    }
}

}  // namespace kv::pace
