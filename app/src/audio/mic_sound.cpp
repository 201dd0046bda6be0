#include "audio/mic_sound.h"

#include <algorithm>
#include <cmath>

namespace kv::audio {

MicShaper::MicShaper(std::uint32_t rate)
    : release_(float(std::exp(-1.0 / (0.1 * double(std::max<std::uint32_t>(rate, 1))))))
{
}

void MicShaper::process(const float* stereo, std::size_t frames, std::vector<float>& out)
{
    out.reserve(out.size() + frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float v = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]) * kMicGain;
        v = std::isnan(v) ? 0.0f : std::clamp(v, -64.0f, 64.0f);
        envelope_ = std::max(std::fabs(v), envelope_ * release_);
        out.push_back(envelope_ > kMicCeiling ? v * (kMicCeiling / envelope_) : v);
    }
}

}  // namespace kv::audio
