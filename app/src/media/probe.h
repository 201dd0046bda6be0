// What a recorded video file says of itself, read from its index: picture
// size, whether it has sound, and where its picture ends.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace kv::media {

struct VideoFileFacts {
    std::uint32_t width = 0, height = 0;
    bool has_audio = false;
    double video_end_ms = 0;  // the end of the last picture
};

// Errors: "open video: …" (FFmpeg's text), "no video track".
Result<VideoFileFacts> probe_video_file(const std::string& path);

}  // namespace kv::media
