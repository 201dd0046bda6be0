// The output-time mapping of the clips: a clip lasts
// max(sourceEndMs - sourceStartMs, 0) / max(timeScale, 0.001) ms in the output
// and starts where the clips before it end, summed in play order.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "project/project.h"

namespace kv::track {

class SliceMap {
public:
    explicit SliceMap(std::span<const project::Slice> slices);

    std::size_t size() const { return out_end_.size(); }
    double duration_ms() const { return out_end_.empty() ? 0.0 : out_end_.back(); }  // may be infinite
    double out_start(std::size_t j) const { return j == 0 ? 0.0 : out_end_[j - 1]; }

    // The clip that shows output time t: the first whose output end exceeds
    // t, else the last. There must be at least one clip.
    std::size_t slice_at(double t_out) const;

private:
    std::vector<double> out_end_;  // running sums of the lengths
};

// max(sourceEndMs - sourceStartMs, 0) / max(timeScale, 0.001)
double slice_length_ms(const project::Slice& s);

}  // namespace kv::track
