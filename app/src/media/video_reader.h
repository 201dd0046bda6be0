// Reads the pictures of a recorded video file (the screen or camera
// recording) through FFmpeg: open, optionally at a smaller width; read decoded
// pictures one after another; jump to a time.
//
// Colour: every picture is converted with its stream's own matrix and range
// (BT.709 when the stream does not say and the picture is at least 720 lines
// high, else BT.601; limited range unless the stream says full), the same way
// for proxies and source frames, so the two never differ in colour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "media/frame.h"

namespace kv::media {

class VideoReader final : public FrameSource {
public:
    // Opens the first video stream of `path`. With `scale`, pictures come out
    // at min(source width, max_width) rounded down to even, the height in
    // proportion (halves away from zero) rounded down to even; without it at
    // the stream's own size. The first picture is read here and handed out
    // first by next_frame(), with time 0.
    // Errors: "open video: …", "no video track", "empty video", "decoder: …",
    // "no frames could be decoded".
    static Result<std::unique_ptr<VideoReader>> open(const std::string& path, bool scale,
                                                     std::uint32_t max_width);
    ~VideoReader() override;

    // The next decoded picture with its presentation time in seconds as the
    // file gives it (not relative to the first picture). Ignores the picture
    // kept from opening. nullptr at the end of the stream or after a read
    // failure that ended it; corrupt packets are skipped.
    SharedFrame read_sample();

    // FrameSource: times relative to the first picture.
    SharedFrame next_frame() override;
    bool seek(double t_s) override;

    double start_s() const;     // presentation time of the first picture
    double duration_s() const;  // from the first picture to the end; 0 when unknown
    std::uint32_t out_width() const;
    std::uint32_t out_height() const;
    std::uint32_t src_width() const;
    std::uint32_t src_height() const;

    // From the file's index (relative times; nullopt when there is none).
    std::optional<double> key_frame_at_or_before(double t_s) const override;

private:
    struct Impl;
    explicit VideoReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The output size for a source of sw × sh when scaling to at most max_width.
struct Size {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Size&) const = default;
};
Size scaled_size(std::uint32_t sw, std::uint32_t sh, std::uint32_t max_width);

}  // namespace kv::media
