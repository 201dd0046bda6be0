#include "levelmic/level_mic.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fs/project_dir.h"
#include "media/audio_decode.h"

namespace kv::levelmic {
namespace {

// All arithmetic below is single precision, in this order: the output's bytes
// depend on it.
constexpr float kWindowSeconds = 0.05f;
constexpr float kSilence = 0.00001f;
constexpr float kPeakTarget = 0.9f;
constexpr float kLevelTarget = 0.1f;
constexpr float kMaxGain = 60.0f;
constexpr float kKnee = 0.8f;
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

std::string wav_header(std::uint32_t rate, std::uint32_t data_bytes) {
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put_u32(h, data_bytes + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);  // integer PCM
    put_u16(h, 2);  // channels
    put_u32(h, rate);
    put_u32(h, rate * 4);
    put_u16(h, 4);
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_bytes);
    return h;
}

void put_frame(char* p, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    p[0] = p[2] = static_cast<char>(u & 0xff);
    p[1] = p[3] = static_cast<char>(u >> 8);
}

Outcome write_leveled(int dir_fd, std::span<const float> x, std::uint32_t rate) {
    const std::uint64_t data = std::uint64_t{x.size()} * 4;
    if (data > kMaxDataBytes) return fail("microphone track too long to level");
    const float g = level_gain(x, rate);
    auto file = fs::AtomicFile::create(dir_fd, kLeveledName);
    if (!file) return std::move(file).take_error();
    if (auto r = file->write(wav_header(rate, static_cast<std::uint32_t>(data))); !r) return r;
    // Frames are shaped and written in blocks rather than assembled whole.
    constexpr std::size_t kBlock = 65536;
    std::vector<char> block(kBlock * 4);
    for (std::size_t i = 0; i < x.size(); i += kBlock) {
        const std::size_t n = std::min(kBlock, x.size() - i);
        for (std::size_t k = 0; k < n; ++k) put_frame(&block[k * 4], level_sample(x[i + k], g));
        if (auto r = file->write(block.data(), n * 4); !r) return r;
    }
    return file->commit();
}

}  // namespace

std::size_t window_length(std::uint32_t rate) {
    return std::max<std::size_t>(
        1, static_cast<std::size_t>(std::floor(static_cast<float>(rate) * kWindowSeconds)));
}

float level_gain(std::span<const float> x, std::uint32_t rate) {
    const std::size_t w = window_length(rate);
    const std::size_t k = x.size() / w;
    if (k == 0) return 1.0f;
    std::vector<float> levels(k);
    float peak = 0.0f;
    for (std::size_t i = 0; i < k; ++i) {
        float sum = 0.0f;
        for (std::size_t j = i * w; j < (i + 1) * w; ++j) {
            sum += x[j] * x[j];
            const float a = std::fabs(x[j]);
            if (a > peak) peak = a;  // a NaN never compares greater
        }
        levels[i] = std::sqrt(sum / static_cast<float>(w));
    }
    if (peak < kSilence) return 1.0f;
    std::sort(levels.begin(), levels.end(), [](float a, float b) {
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    });
    const std::size_t i0 = 4 * k / 5;
    float sum = 0.0f;
    for (std::size_t i = i0; i < k; ++i) sum += levels[i];
    const float loud = std::fmax(sum / static_cast<float>(k - i0), kSilence);
    float g = std::fmin(kPeakTarget / peak, kLevelTarget / loud);
    g = std::fmax(g, 1.0f);
    return std::fmin(g, kMaxGain);
}

std::int16_t level_sample(float x, float gain) {
    static const float c = 1.0f - kKnee;  // 0.19999999f, not the float nearest 0.2
    float y = x * gain;
    const float a = std::fabs(y);
    if (!(a <= kKnee)) y = std::copysign(kKnee + c * std::tanh((a - kKnee) / c), y);
    if (std::isnan(y)) return 0;
    y = std::clamp(y, -1.0f, 1.0f);
    return static_cast<std::int16_t>(y * 32767.0f);
}

Result<std::string> level_wav(std::span<const float> x, std::uint32_t rate) {
    const std::uint64_t data = std::uint64_t{x.size()} * 4;
    if (data > kMaxDataBytes) return fail("microphone track too long to level");
    const float g = level_gain(x, rate);
    std::string out = wav_header(rate, static_cast<std::uint32_t>(data));
    const std::size_t head = out.size();
    out.resize(head + data);
    for (std::size_t i = 0; i < x.size(); ++i) put_frame(&out[head + i * 4], level_sample(x[i], g));
    return out;
}

Result<std::string> level_mic_track(const fs::ProjectDir& dir, const std::string& file) {
    const auto src_time = dir.mtime(file);
    const auto out_time = dir.mtime(kLeveledName);
    if (src_time && out_time && *out_time >= *src_time) return std::string(kLeveledName);

    auto fd = dir.open_read(file);
    if (!fd) return std::move(fd).take_error();
    auto track = media::decode_audio_fd(fd->get(), file, dir.fd_path(file));
    if (!track) return std::move(track).take_error();
    if (auto r = write_leveled(dir.fd(), track->samples, track->rate); !r)
        return std::move(r).take_error();
    return std::string(kLeveledName);
}

Result<std::string> level_mic_track(const std::string& dir, const std::string& file) {
    auto d = fs::ProjectDir::open(dir);
    if (!d) return std::move(d).take_error();
    return level_mic_track(*d, file);
}

}  // namespace kv::levelmic
