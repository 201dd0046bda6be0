// AAC-LC encoding of an export's mixed sound, for the export's muxer: planar float samples in, raw AAC packets (no ADTS headers) out,
// 1024 samples to a packet. The encoder's own delay makes the packets one more
// than the samples fill; the muxer stamps them by their count.
//
// Failures read "<step label>: <library message> (0x<code>)" with the labels
// "audio type", "audio encoder" when opening (a rate or a channel count out
// of range reads "cannot encode sound of <n> channels at <rate> Hz"), "encode audio" per write and
// "finish audio" when finishing. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace kv::media {

// Packets made by one call: their bytes back to back, and each one's size.
struct SoundPackets {
    std::string bytes;
    std::vector<std::uint32_t> sizes;
};

class SoundEncoder {
public:
    // `rate` in Hz (8,000 to 96,000), `channels` 1 or 2, `bitrate` in bits/s.
    static Result<std::unique_ptr<SoundEncoder>> open(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitrate);

    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    // The AudioSpecificConfig a container stores for these packets.
    const std::string& description() const;
    // Samples in one packet.
    std::uint32_t packet_frames() const;
    std::uint32_t rate() const;

    // Appends `frames` samples per channel, given as `frames` samples of the
    // first channel followed by as many of the second; the packets completed
    // are appended to `out`.
    Outcome write(const float* planar, std::size_t frames, SoundPackets& out);
    // Encodes what is left and the encoder's tail into `out`. Nothing can be
    // written afterwards.
    Outcome finish(SoundPackets& out);

private:
    struct Impl;
    explicit SoundEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::media
