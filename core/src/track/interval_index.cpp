#include "track/interval_index.h"

#include <algorithm>
#include <cmath>

namespace kv::track {
namespace {

bool valid(const Range& r) { return std::isfinite(r.lo) && std::isfinite(r.hi) && r.lo <= r.hi; }

}  // namespace

// Slots: 0 lies below the first point, 2k + 1 is point k itself, 2k + 2 the
// open stretch between points k and k + 1; the last slot lies above the last
// point. A range [lo, hi] covers the slots from lo's point to hi's point.
IntervalIndex::IntervalIndex(std::span<const Range> ranges, std::size_t max_entries)
{
    for (const Range& r : ranges) {
        if (!valid(r))
            continue;
        points_.push_back(r.lo);
        points_.push_back(r.hi);
    }
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());

    auto point_slot = [this](double v) {
        auto k = static_cast<std::size_t>(std::lower_bound(points_.begin(), points_.end(), v) - points_.begin());
        return 2 * k + 1;
    };

    const std::size_t slots = 2 * points_.size() + 1;
    std::size_t total = 0;
    for (const Range& r : ranges)
        if (valid(r))
            total += point_slot(r.hi) - point_slot(r.lo) + 1;

    if (total > max_entries || ranges.size() > UINT32_MAX) {
        everything_ = true;
        points_.clear();
        for (std::size_t i = 0; i < ranges.size() && i < UINT32_MAX; ++i)
            if (valid(ranges[i]))
                items_.push_back(static_cast<std::uint32_t>(i));
        return;
    }

    // Counting pass over a difference array, then a fill in item order, so
    // each slot's list comes out ascending.
    std::vector<std::int64_t> diff(slots + 1, 0);
    for (const Range& r : ranges) {
        if (!valid(r))
            continue;
        ++diff[point_slot(r.lo)];
        --diff[point_slot(r.hi) + 1];
    }
    start_.assign(slots + 1, 0);
    std::int64_t running = 0;
    std::uint32_t offset = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        running += diff[s];
        start_[s] = offset;
        offset += static_cast<std::uint32_t>(running);
    }
    start_[slots] = offset;
    items_.resize(offset);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (!valid(ranges[i]))
            continue;
        for (std::size_t s = point_slot(ranges[i].lo), e = point_slot(ranges[i].hi); s <= e; ++s)
            items_[fill[s]++] = static_cast<std::uint32_t>(i);
    }
}

std::span<const std::uint32_t> IntervalIndex::candidates(double x) const
{
    if (everything_)
        return items_;
    if (points_.empty() || !(x == x))
        return {};
    auto k = static_cast<std::size_t>(std::upper_bound(points_.begin(), points_.end(), x) - points_.begin());
    std::size_t slot = (k > 0 && points_[k - 1] == x) ? 2 * k - 1 : 2 * k;
    return std::span<const std::uint32_t>(items_).subspan(start_[slot], start_[slot + 1] - start_[slot]);
}

}  // namespace kv::track
