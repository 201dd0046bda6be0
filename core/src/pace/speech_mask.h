// The speech mask of idle detection, read from the levelled microphone copy
// (a RIFF WAV file of 16-bit samples): per 100 ms bin of the recording, the
// loudness of the first channel, and speech where it stands out from the
// quiet floor of the recording.
//
// The file is streamed: only one bin's window of samples is held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pace/idle.h"

namespace kv::pace {

// Random-access bytes: a file, or memory in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes at `offset`; answers how many were read
    // (fewer only at the end of the source or on a read error).
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// RMS level (0..1) of the first channel in each of ceil(duration_ms / 100)
// bins; bin b starts at frame round((b × 100 + mic_offset_ms) / 1000 × rate)
// and spans 0.1 × rate frames. None when the bytes are not a RIFF file of at
// least 48 bytes, have no "data" chunk, the chunk walk runs off the end, or
// the window is 0 frames.
std::optional<std::vector<double>> wav_bin_levels(const ByteSource& wav, double mic_offset_ms, double duration_ms);

// Levels, threshold and bridging: the speech mask, or none (see above).
std::optional<SpeechMask> speech_mask_from_wav(const ByteSource& wav, double mic_offset_ms, double duration_ms);

// The same for a file; none also when it cannot be opened.
std::optional<SpeechMask> speech_mask_from_file(const std::filesystem::path& wav, double mic_offset_ms,
                                                double duration_ms);

}  // namespace kv::pace
