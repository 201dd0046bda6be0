#include "take_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "media/writer.h"

namespace kv::test {

void copy_file(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void write_take(const std::string& path, const std::string& killed, double kill_at_s, double seconds)
{
    media::WriterParams p;
    p.path = path, p.width = 320, p.height = 240, p.fps = 30, p.audio_rate = 48000;
    auto w = media::open_mp4_writer(p);
    ASSERT_TRUE(w.ok()) << w.error();
    std::vector<std::uint8_t> px(320u * 240u * 4u);
    std::uint32_t seed = 1;
    for (auto& v : px)
        v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<std::int16_t> tone(2 * 1600);
    std::int64_t sample = 0;
    bool copied = false;
    for (int i = 0; double(i) / 30 < seconds; ++i) {
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 8; ++x)
                px[(std::size_t(y) * 320 + std::size_t((i * 8 + x) % 320)) * 4] ^= 0xFF;
        capture::BgraImage img{px.data(), 320 * 4, 320, 240};
        std::int64_t t = std::int64_t(i) * 10'000'000 / 30;
        ASSERT_TRUE((*w)->encode_image(img, {0, 0, 320, 240}, {0, 0, 320, 240}, t).ok());
        for (std::size_t k = 0; k < tone.size() / 2; ++k, ++sample)
            tone[2 * k] = tone[2 * k + 1] = std::int16_t(12000 * std::sin(2 * M_PI * 440 * double(sample) / 48000));
        ASSERT_TRUE((*w)->encode_audio(tone.data(), tone.size(), (sample - 1600) * 10'000'000 / 48000).ok());
        if (!copied && double(i + 1) / 30 >= kill_at_s) {
            copy_file(path, killed);
            copied = true;
        }
    }
    ASSERT_TRUE((*w)->finish().ok());
}

}  // namespace kv::test
