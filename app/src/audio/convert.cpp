#include "audio/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::audio {
namespace {

float sample_at(const std::uint8_t* p, const SampleFormat& f)
{
    if (f.is_float && f.bits_per_sample == 32) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (f.bits_per_sample == 16) {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return float(v) * (1.0f / 32768.0f);
    }
    if (f.bits_per_sample == 32) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return float(double(v) * (1.0 / 2147483648.0));
    }
    return 0.0f;
}

std::int16_t to_s16(float v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

std::vector<float> packet_to_stereo(const void* data, std::size_t frames, const SampleFormat& f, bool silent)
{
    std::vector<float> out(2 * frames, 0.0f);
    if (frames == 0 || !data || silent)
        return out;
    bool known = (f.is_float && f.bits_per_sample == 32) || f.bits_per_sample == 16 || f.bits_per_sample == 32;
    if (!known)
        return out;
    std::size_t channels = std::max<std::uint32_t>(f.channels, 1);
    std::size_t bytes = f.bits_per_sample / 8;
    auto* base = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* frame = base + i * channels * bytes;
        float l = sample_at(frame, f);
        float r = channels >= 2 ? sample_at(frame + bytes, f) : l;
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
    return out;
}

std::uint32_t stream_rate_for(std::uint32_t capture_rate)
{
    return capture_rate == 44100 ? 44100 : 48000;
}

std::vector<std::int16_t> to_pcm16_stereo(const float* in, std::size_t count, std::uint32_t from_rate,
                                          std::uint32_t to_rate)
{
    std::vector<std::int16_t> out;
    if (from_rate == to_rate || from_rate == 0 || to_rate == 0) {
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = to_s16(in[i]);
        return out;
    }
    std::uint64_t frames_in = count / 2;
    std::uint64_t m = std::uint64_t(to_rate) * frames_in / from_rate;
    out.resize(2 * m);
    for (std::uint64_t i = 0; i < m; ++i) {
        double f = double(i) * double(from_rate) / double(to_rate);
        double g = std::floor(f);
        std::uint64_t j = g < 0 ? 0 : std::uint64_t(g);
        std::uint64_t j1 = count < 2 ? 0 : std::min<std::uint64_t>(j + 1, frames_in - 1);
        float w = float(f - g);
        for (int c = 0; c < 2; ++c)
            out[2 * i + c] = to_s16(in[2 * j + c] * (1.0f - w) + in[2 * j1 + c] * w);
    }
    return out;
}

float peak_level(const float* values, std::size_t count, float level)
{
    for (std::size_t i = 0; i < count; ++i) {
        float a = std::fabs(values[i]);
        if (a > level)  // false for not-a-number
            level = a;
    }
    return level;
}

}  // namespace kv::audio
