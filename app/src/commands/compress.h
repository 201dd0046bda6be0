// Video compression: its options record and the command that answers it. This
// build has no compression engine, so compress_video reads its options and
// answers that compression is not available.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "dispatch/command.h"
#include "project/json.h"

namespace kv::cmd {

struct CompressOpts {
    std::string input;                       // the video to compress
    std::string output;                      // the MP4 to write
    std::string codec;                       // "h264" or "hevc"
    double quality = 0;                      // 5..100
    std::optional<std::uint32_t> height;     // target height in px; none keeps the source's
    std::optional<double> fps;               // target frame rate; none keeps the source's
    std::string audio;                       // "keep", "aac160", "aac128", "aac96", "aac64", "none"
    bool optimizeForWeb = false;             // write the file for fast start
};

// From an object (unknown keys skipped; the first missing of input, output,
// codec, quality, audio is an error; height and fps read null when absent) or
// an array of 7 or 8 values in declared order.
Result<CompressOpts> read_compress_opts(const json::Value& v);

// The text compress_video and the compressor page answer on this platform.
extern const char* const kCompressionUnavailable;

Answer compress_video(Call& call);

}  // namespace kv::cmd
