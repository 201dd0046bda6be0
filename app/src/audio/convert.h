// Sample conversions of system-audio capture: one captured packet to stereo
// floats, floats to 16-bit stereo at the stream rate, and the peak level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::audio {

struct SampleFormat {
    std::uint32_t channels = 2;       // at least 1
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 32;
    bool is_float = true;
};

// A packet of `frames` frames as 2 × frames floats (left, right). The first
// two channels are kept; one channel fills both. 32-bit floats are taken as
// they are, 16-bit integers × 2^−15, 32-bit integers × 2^−31; other sample
// sizes, a silent packet or no data give zeros.
std::vector<float> packet_to_stereo(const void* data, std::size_t frames, const SampleFormat& fmt, bool silent);

// The stream rate of the audio track for a capture rate: 44,100 Hz when the
// capture runs at 44,100 Hz, else 48,000 Hz.
std::uint32_t stream_rate_for(std::uint32_t capture_rate);

// Interleaved stereo floats (`count` values) at `from_rate` to 16-bit stereo
// at `to_rate`: clamped to −1..1, × 32,767, truncated toward zero. Different
// rates are converted by linear interpolation without a filter.
std::vector<std::int16_t> to_pcm16_stereo(const float* values, std::size_t count, std::uint32_t from_rate,
                                          std::uint32_t to_rate);

// The largest absolute value among `count` values and `level`; not-a-number
// values do not count. Not clamped.
float peak_level(const float* values, std::size_t count, float level);

}  // namespace kv::audio
