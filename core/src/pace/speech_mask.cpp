#include "pace/speech_mask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kv::pace {
namespace {

std::uint32_t u32le(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
        else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileByteSource() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace

std::size_t MemoryByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    if (offset >= bytes_.size())
        return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

std::optional<std::vector<double>> wav_bin_levels(const ByteSource& wav, double mic_offset_ms, double duration_ms)
{
    const std::uint64_t file_size = wav.size();
    std::uint8_t head[16];
    if (file_size < 48 || wav.read_at(0, std::span(head, 12)) != 12 || std::memcmp(head, "RIFF", 4) != 0)
        return std::nullopt;

    // Walk the chunks; offsets are 64-bit so a 4 GiB size cannot wrap.
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    std::uint64_t data_at = 0, data_len = 0;
    bool have_data = false;
    for (std::uint64_t pos = 12;;) {
        if (pos + 8 > file_size || wav.read_at(pos, std::span(head, 8)) != 8)
            return std::nullopt;
        const std::uint64_t size = u32le(head + 4);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0 && body + 16 <= file_size) {
            std::uint8_t fmt[16];
            if (wav.read_at(body, std::span(fmt, 16)) != 16)
                return std::nullopt;
            channels = u16le(fmt + 2);
            rate = u32le(fmt + 4);
        } else if (std::memcmp(head, "data", 4) == 0) {
            data_at = body;
            data_len = std::min(size, file_size - body);
            have_data = true;
            break;
        }
        pos = body + size + (size & 1);
    }
    if (!have_data)
        return std::nullopt;

    const std::uint64_t window = static_cast<std::uint64_t>(0.1 * rate);
    if (window == 0)
        return std::nullopt;
    const std::uint64_t frame_bytes = 2 * std::max<std::uint64_t>(channels, 1);
    const std::uint64_t frames = data_len / frame_bytes;

    auto bins = idle_bin_count(duration_ms);
    if (!bins)
        return std::nullopt;
    std::vector<double> levels(static_cast<std::size_t>(*bins), 0.0);
    // Samples are read in blocks of whole frames (at least one frame).
    const std::uint64_t block_frames = std::max<std::uint64_t>(1, (256 * 1024) / frame_bytes);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(block_frames * frame_bytes));
    for (std::size_t b = 0; b < levels.size(); ++b) {
        const double p = std::round((static_cast<double>(b) * 100.0 + mic_offset_ms) / 1000.0 * rate);
        if (!(p >= 0) || !(p < static_cast<double>(frames)))
            continue;
        const std::uint64_t first = static_cast<std::uint64_t>(p);
        const std::uint64_t n = std::min(window, frames - first);
        // The squares summed exactly as integers; one division at the end.
        std::uint64_t sum = 0;
        std::uint64_t whole = 0;
        while (whole < n) {
            const std::uint64_t want = std::min(block_frames, n - whole);
            const std::size_t got = wav.read_at(data_at + (first + whole) * frame_bytes,
                                                std::span(buf.data(), static_cast<std::size_t>(want * frame_bytes)));
            const std::uint64_t got_frames = got / frame_bytes;
            for (std::uint64_t f = 0; f < got_frames; ++f) {
                const std::int64_t s = static_cast<std::int16_t>(u16le(buf.data() + f * frame_bytes));
                sum += static_cast<std::uint64_t>(s * s);
            }
            whole += got_frames;
            if (got_frames < want)
                break;  // the file ended early (or a read failed)
        }
        if (whole > 0)
            levels[b] = std::sqrt(static_cast<double>(sum) / (32768.0 * 32768.0) / static_cast<double>(whole));
    }
    return levels;
}

std::optional<SpeechMask> speech_mask_from_wav(const ByteSource& wav, double mic_offset_ms, double duration_ms)
{
    auto levels = wav_bin_levels(wav, mic_offset_ms, duration_ms);
    if (!levels)
        return std::nullopt;
    SpeechMask mask = mark_levels_above(*levels, speech_threshold(*levels));
    bridge_speech(mask);
    return mask;
}

std::optional<SpeechMask> speech_mask_from_file(const std::filesystem::path& path, double mic_offset_ms,
                                                double duration_ms)
{
    FileByteSource file(path);
    if (!file.ok())
        return std::nullopt;
    return speech_mask_from_wav(file, mic_offset_ms, duration_ms);
}

}  // namespace kv::pace
