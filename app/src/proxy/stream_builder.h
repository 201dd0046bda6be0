// Builds one preview proxy (a JPEG frame stream and its index at 30 frames
// per second) from one recorded video.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/result.h"
#include "media/frame.h"
#include "proxy/proxy_meta.h"

namespace kv::proxy {

// Called with the share of the recording decoded so far (0..1), on the
// building thread.
using ProgressFn = std::function<void(double fraction)>;

// Encodes one w × h picture (no scaling) at a quality; empty bytes or an error
// both store a zero-length frame.
using PictureEncodeFn = std::function<Result<std::string>(std::span<const std::uint8_t> pixels,
                                                          std::uint32_t w, std::uint32_t h,
                                                          std::uint8_t quality)>;

// Where the two files go: names inside a folder open as `dir_fd`. Both are
// written under temporary names, stamped as one pair and renamed into place
// at the end (commit_proxy_pair); a failed build leaves the previous files as
// they were.
struct ProxyStreamTarget {
    int dir_fd = -1;
    std::string stream_name;  // "proxy-<kind>.kvi"
    std::string index_name;   // "proxy-<kind>.idx"
};

struct StreamBuildParams {
    std::uint32_t width = 1280;  // largest width asked of the reader
    std::uint8_t quality = 62;   // JPEG quality, 0..100
    int encoder_threads = 3;
    std::size_t queued_jobs = 8;  // frames waiting for an encoder at most
    PictureEncodeFn encode;       // empty: the JPEG encoder
};

// Opens `source_path` (shown as `display_path` in the log line and messages)
// with the video reader at params.width and builds the proxy into `target`.
// Blocks until done; runs its own encoder threads. Errors: the reader's text,
// the system's message for a file that cannot be written, "no frames were
// decoded".
Result<ProxyStreamMeta> build_proxy_stream(const std::string& source_path,
                                           const std::string& display_path,
                                           const ProxyStreamTarget& target,
                                           const StreamBuildParams& params,
                                           const ProgressFn& progress);

// What the builder needs to know of its source besides its pictures.
struct StreamSourceInfo {
    std::uint32_t w = 0, h = 0;  // size of the proxy frames
    double duration_s = 0;       // 0 when unknown
};

// The building itself, over any picture source (times relative to the first
// picture). build_proxy_stream opens a reader and calls this.
Result<ProxyStreamMeta> build_proxy_stream_from(media::FrameSource& source,
                                                const StreamSourceInfo& info,
                                                const ProxyStreamTarget& target,
                                                const StreamBuildParams& params,
                                                const ProgressFn& progress);

}  // namespace kv::proxy
