#include "track/slice_map.h"

#include <algorithm>

#include "input/search.h"

namespace kv::track {

double slice_length_ms(const project::Slice& s)
{
    return std::max(s.sourceEndMs - s.sourceStartMs, 0.0) / std::max(s.timeScale, 0.001);
}

SliceMap::SliceMap(std::span<const project::Slice> slices)
{
    out_end_.reserve(slices.size());
    double sum = 0.0;
    for (const project::Slice& s : slices) {
        sum = sum + slice_length_ms(s);
        out_end_.push_back(sum);
    }
}

std::size_t SliceMap::slice_at(double t) const
{
    // The ends never decrease, so the first end above t is a binary search.
    std::size_t j = input::count_at_or_before(std::span<const double>(out_end_), t, [](double e) { return e; });
    return std::min(j, out_end_.size() - 1);
}

}  // namespace kv::track
