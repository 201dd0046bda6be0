#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <vector>

#include "audio/convert.h"

using namespace kv::audio;

TEST(AudioConvert, FloatToPcm16AtTheSameRate)
{
    std::vector<float> in{0.5f, 1.5f, -1.0f, 0.0f, -2.0f, 1.0f};
    auto out = to_pcm16_stereo(in.data(), in.size(), 48000, 48000);
    EXPECT_EQ(out, (std::vector<std::int16_t>{16383, 32767, -32767, 0, -32767, 32767}));
}

TEST(AudioConvert, RateConversion)
{
    std::vector<float> in(2 * 960);
    for (std::size_t i = 0; i < 960; ++i)
        in[2 * i] = in[2 * i + 1] = float(i) / 1000.0f;
    auto out = to_pcm16_stereo(in.data(), in.size(), 96000, 48000);
    ASSERT_EQ(out.size(), 2u * 480);
    for (std::size_t i = 0; i < 480; ++i)
        EXPECT_EQ(out[2 * i], std::int16_t(float(2 * i) / 1000.0f * 32767.0f)) << i;

    std::vector<float> in882(2 * 882, 0.25f);
    EXPECT_EQ(to_pcm16_stereo(in882.data(), in882.size(), 88200, 48000).size(), 2u * 480);
    EXPECT_EQ(stream_rate_for(44100), 44100u);
    EXPECT_EQ(stream_rate_for(96000), 48000u);
    EXPECT_EQ(stream_rate_for(48000), 48000u);
}

TEST(AudioConvert, PacketFormats)
{
    std::int16_t mono[2] = {16384, -32768};
    auto m = packet_to_stereo(mono, 2, SampleFormat{1, 48000, 16, false}, false);
    EXPECT_EQ(m, (std::vector<float>{0.5f, 0.5f, -1.0f, -1.0f}));

    float quad[8] = {0.1f, 0.2f, 0.9f, 0.9f, 0.3f, 0.4f, 0.9f, 0.9f};
    auto q = packet_to_stereo(quad, 2, SampleFormat{4, 48000, 32, true}, false);
    EXPECT_EQ(q, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));

    std::int32_t i32[2] = {1 << 30, -(1 << 30)};
    auto w = packet_to_stereo(i32, 1, SampleFormat{2, 48000, 32, false}, false);
    EXPECT_EQ(w, (std::vector<float>{0.5f, -0.5f}));

    std::uint8_t s24[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(packet_to_stereo(s24, 1, SampleFormat{2, 48000, 24, false}, false), (std::vector<float>{0, 0}));
    EXPECT_EQ(packet_to_stereo(quad, 2, SampleFormat{4, 48000, 32, true}, true), (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(packet_to_stereo(nullptr, 3, SampleFormat{}, false), (std::vector<float>(6, 0.0f)));
}

TEST(AudioConvert, PeakLevel)
{
    std::vector<float> v{0.1f, -0.25f, 0.2f, std::nanf("")};
    EXPECT_FLOAT_EQ(peak_level(v.data(), v.size(), 0.0f), 0.25f);
    std::int16_t full[2] = {32767, 32767};
    auto s = packet_to_stereo(full, 2, SampleFormat{1, 48000, 16, false}, false);
    EXPECT_DOUBLE_EQ(peak_level(s.data(), s.size(), 0.0f), 0.999969482421875);
    std::vector<float> loud{1.5f};
    EXPECT_FLOAT_EQ(peak_level(loud.data(), 1, 0.0f), 1.5f);  // not clamped
}
