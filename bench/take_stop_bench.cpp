// How long the stop of a long take works on its file: writes a take of the
// given length through the take's MP4 writer as fast as it can (a small
// picture that changes every frame, at 60 fps, with AAC stereo), then times
// finish(), which writes the rest of the file and gives it its final form.
// Usage: take_stop_bench MINUTES OUT_FILE
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/writer.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: take_stop_bench MINUTES OUT_FILE\n");
        return 2;
    }
    const double minutes = std::atof(argv[1]);
    kv::media::WriterParams p;
    p.path = argv[2];
    p.width = 320, p.height = 180, p.fps = 60, p.audio_rate = 48000;
    auto w = kv::media::open_mp4_writer(p);
    if (!w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    std::vector<std::uint8_t> px(320u * 180u * 4u, 90);
    std::vector<std::int16_t> sound(2 * 800);
    const long frames = long(minutes * 60 * 60);
    for (long i = 0; i < frames; ++i) {
        px[std::size_t(i % (320 * 180)) * 4] ^= 0xFF;
        kv::capture::BgraImage img{px.data(), 320 * 4, 320, 180};
        std::int64_t t = std::int64_t(i) * 10'000'000 / 60;
        if (auto r = (*w)->encode_image(img, {0, 0, 320, 180}, {0, 0, 320, 180}, t); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        for (std::size_t k = 0; k < 800; ++k)
            sound[2 * k] = sound[2 * k + 1] = std::int16_t(8000 * std::sin(double(i * 800 + long(k)) * 0.0576));
        (void)(*w)->encode_audio(sound.data(), sound.size(), std::int64_t(i) * 800 * 10'000'000 / 48000);
    }
    auto t0 = std::chrono::steady_clock::now();
    auto done = (*w)->finish();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    struct stat st{};
    ::stat(argv[2], &st);
    std::printf("take_min=%.1f frames=%ld file_mb=%.1f finish_ms=%.1f\n", minutes, frames, double(st.st_size) / 1e6, ms);
    return 0;
}
