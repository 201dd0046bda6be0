#include "media/window_levels.h"

#include <algorithm>
#include <cmath>

#include "media/audio_decode.h"

namespace kv::media {

Result<WindowLevels> window_levels(const std::string& path) {
    auto opened = AudioStream::open(path);
    if (!opened) return std::move(opened).take_error();
    AudioStream& s = **opened;
    WindowLevels out;
    out.rate = s.rate();
    out.channels = s.channels();
    const std::size_t w = static_cast<std::size_t>(std::max(1.0, std::round(out.rate * 0.05)));
    const unsigned chans = out.channels;
    std::size_t fill = 0;
    double sum_folded = 0, sum_first = 0, window_peak = 0;
    std::uint64_t total = 0;
    std::vector<std::vector<float>> piece;
    for (;;) {
        for (auto& ch : piece) ch.clear();
        auto got = s.read(s.position(), 48000 * 10, piece);
        if (!got) return std::move(got).take_error();
        const std::size_t n = *got;
        total += n;
        for (std::size_t i = 0; i < n; ++i) {
            const double x0 = piece[0][i];
            sum_first += x0 * x0;
            double x = x0;
            if (chans > 1) {
                x = static_cast<float>(x0 / chans);
                for (unsigned c = 1; c < chans; ++c) x = static_cast<float>(x + double(piece[c][i]) / chans);
                sum_folded += x * x;
            }
            window_peak = std::max(window_peak, std::fabs(x));
            if (++fill == w) {
                out.first.push_back(std::sqrt(sum_first / static_cast<double>(w)));
                out.folded.push_back(chans > 1 ? std::sqrt(sum_folded / static_cast<double>(w)) : out.first.back());
                out.peak = std::max(out.peak, window_peak);
                fill = 0;
                sum_folded = sum_first = window_peak = 0;
            }
        }
        if (n < 48000 * 10) break;
    }
    if (total == 0) return fail("no audio decoded");
    return out;
}

}  // namespace kv::media
