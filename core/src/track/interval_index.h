// Which of many time ranges may hold a given time, without scanning them all.
//
// Built once from closed ranges [lo, hi] (item i is ranges[i]); candidates(x)
// answers, in ascending item order, every item whose range holds x, and
// possibly a few more. Callers apply their own exact test to each candidate,
// so a range given a little wider than the test (to absorb rounding) changes
// no result. Items whose range is empty (lo > hi) or not finite are never
// candidates.
//
// Memory is the sum over the elementary stretches between range ends of the
// ranges covering each; past `max_entries` the index gives up and answers
// every item for every x (still exact, only slower).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::track {

struct Range {
    double lo = 0.0;
    double hi = 0.0;
};

class IntervalIndex {
public:
    IntervalIndex() = default;
    explicit IntervalIndex(std::span<const Range> ranges, std::size_t max_entries = std::size_t{1} << 24);

    std::span<const std::uint32_t> candidates(double x) const;

private:
    std::vector<double> points_;         // every range end, sorted, distinct
    std::vector<std::uint32_t> start_;   // slot s lists items_[start_[s] .. start_[s + 1])
    std::vector<std::uint32_t> items_;
    bool everything_ = false;            // fallback: items_ holds every valid item
};

}  // namespace kv::track
