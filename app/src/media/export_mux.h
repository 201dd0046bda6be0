// The MP4 container of an export: the page encodes the pictures and hands
// over the finished samples, the sound's packets come from the sound encoder,
// and this writes them into one fast-start MP4 (the index ahead of the media
// data, in space reserved for it when the file is opened). The index lives
// here, so the page keeps nothing per sample while a long export runs.
//
// Bytes go to a sink that writes them at a byte offset (the export's
// temporary file). Failures read "<step label>: <library message>
// (0x<code>)" with the labels "video type", "sound type", "start writing",
// "write video", "write sound" and "finish file", except that a failure of
// the sink reads as the sink's own message; a sample outside the announced
// shape reads as the text below its method. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv::media {

// Writes `bytes` at byte `position` of the file.
using MuxSink = std::function<Outcome(std::string_view bytes, std::uint64_t position)>;

struct MuxVideo {
    std::string codec;        // "avc" or "hevc"
    std::uint32_t width = 0;  // pixels, 1 to 16384
    std::uint32_t height = 0;
    std::uint32_t fps = 30;     // 1 to 240
    std::string description;  // the decoder configuration record (avcC or hvcC)
    std::uint64_t samples = 0;  // the most samples that will come, for the index's space
    // Colour as the encoder describes it (WebCodecs names, e.g. "bt709");
    // empty: not stated in the file.
    std::string primaries, transfer, matrix;
    bool full_range = false;
};

struct MuxSound {
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    std::uint32_t packet_frames = 1024;  // samples in a packet
    std::string description;             // the AudioSpecificConfig
    std::uint64_t packets = 0;           // the most packets that will come
};

class ExportMux {
public:
    // Writes the file's head; `sound` absent: a file without sound.
    static Result<std::unique_ptr<ExportMux>> open(MuxSink sink, const MuxVideo& video, const std::optional<MuxSound>& sound);

    ~ExportMux();
    ExportMux(const ExportMux&) = delete;
    ExportMux& operator=(const ExportMux&) = delete;

    // One encoded picture (length-prefixed NAL units), shown at
    // `timestamp_us` for `duration_us`; timestamps rise. More samples than
    // announced: "more video samples than announced"; an empty one or a
    // timestamp not after the last: "bad video sample".
    Outcome write_video(std::string_view bytes, std::int64_t timestamp_us, std::int64_t duration_us, bool key);
    // The next sound packet, stamped by its count. No sound announced: "the
    // export has no sound"; more than announced: "more sound packets than
    // announced".
    Outcome write_sound(std::string_view bytes);
    // Writes the index into its space; nothing can be written afterwards.
    Outcome finish();

    std::uint64_t video_samples() const;
    std::uint64_t sound_packets() const;

private:
    struct Impl;
    explicit ExportMux(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The bytes reserved for the index of `video_samples` and `sound_packets`
// samples: enough for one sample in a chunk of its own, the worst case.
std::uint64_t reserved_index_bytes(std::uint64_t video_samples, std::uint64_t sound_packets);

}  // namespace kv::media
