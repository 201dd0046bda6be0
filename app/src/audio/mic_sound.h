// The microphone's sound as a take keeps it: the mean of its channels, four
// times louder, held at or under −3 dBFS by a peak limiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::audio {

inline constexpr float kMicGain = 4.0f;
inline constexpr float kMicCeiling = 0.70794578f;  // −3 dBFS

class MicShaper {
public:
    explicit MicShaper(std::uint32_t rate);
    // Appends one value per frame of `stereo` (`frames` interleaved left,
    // right pairs) to `out`. The limiter reacts at once to a louder peak and
    // lets go over about a tenth of a second; not-a-number values count as 0.
    void process(const float* stereo, std::size_t frames, std::vector<float>& out);

private:
    float release_;
    float envelope_ = 0;
};

}  // namespace kv::audio
