// The MP4 writer of a take: H.264 video (libx264, from BGRA pictures
// converted to NV12 with BT.709 colour) and, with system audio, AAC stereo
// (FFmpeg's encoder) in one MP4 file. The file is written in fragments of
// about a second (media/mp4_fragments.h), so that a program killed during the
// take leaves a file that plays up to its last second; finishing gives it
// the plain form.
//
// Failures read "<step label>: <library message> (0x<code>)" with the step
// labels "create file", "video type", "video stream", "video encoder",
// "audio type", "audio stream", "audio encoder", "start writing" when
// opening; "video processor", "frame texture", "convert frame", "encode
// frame" per frame; "audio buffer", "encode audio" per audio block; "finish
// file" when finishing. Not thread-safe: the take's EncoderState lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/frame_encoder.h"
#include "common/result.h"

namespace kv::media {

struct WriterParams {
    std::string path;              // the file; created or truncated
    std::uint32_t width = 0;       // even
    std::uint32_t height = 0;      // even
    std::uint32_t fps = 30;
    std::uint32_t bit_rate = 4'000'000;
    std::uint32_t audio_rate = 0;  // 44100 or 48000; 0: no audio stream
    std::string preset;            // x264 preset; empty: x264_preset_for()
};

// The x264 preset for a picture rate: fast enough to keep up in real time.
std::string x264_preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The longest time between two key frames of a written video (100-ns units).
inline constexpr std::int64_t kMaxKeyFrameDistance = 20'000'000;

// Opens the file and writes its header. The writer is released without
// finishing when it is destroyed before finish(): the file then stays in
// fragments, without the last (unfinished) one.
Result<std::unique_ptr<capture::FrameEncoder>> open_mp4_writer(const WriterParams& params);

}  // namespace kv::media
