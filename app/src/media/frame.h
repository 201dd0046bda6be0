// One decoded picture, and the interface of anything that hands pictures out
// one after another (the video reader, or a scripted source in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "media/pixels.h"

namespace kv::media {

// Produces the pixels of a picture that is still in the decoder's own format.
// Called at most once, on whichever thread first asks for the pixels.
class PixelSource {
public:
    virtual ~PixelSource() = default;
    // Writes width × height pixels (4 bytes each, blue, green, red, unused; rows
    // top to bottom, no padding) into `out`. `out` is aligned to kPixelAlign
    // and holds padded_picture_bytes(width, height) bytes (media/pixels.h), so
    // that a converter may write padded rows and pack them afterwards.
    virtual void convert(std::uint8_t* out) = 0;
};

// A decoded picture: width × height pixels, 4 bytes each in the order blue,
// green, red and a byte without meaning, rows top to bottom without padding.
// Immutable once made; shared between threads by reference count. Pictures
// from the reader are converted from the decoder's format on the first call of
// pixels(), so a picture that nobody looks at costs no conversion.
class DecodedFrame {
public:
    DecodedFrame(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                 double time_s);
    DecodedFrame(std::unique_ptr<PixelSource> source, std::uint32_t width, std::uint32_t height,
                 double time_s);
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    double time_s() const { return time_s_; }  // seconds; meaning depends on who made it
    std::size_t byte_count() const { return std::size_t{width_} * height_ * 4; }

    // The pixels, byte_count() bytes (the memory behind them is padded as
    // media/pixels.h says). Thread-safe; the first call may convert.
    std::span<const std::uint8_t> pixels() const;

private:
    std::uint32_t width_;
    std::uint32_t height_;
    double time_s_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<PixelSource> source_;      // released after conversion
    mutable PixelMemory pixels_;  // padded_picture_bytes(width_, height_)
};

using SharedFrame = std::shared_ptr<const DecodedFrame>;

// Pictures in presentation order with times in seconds relative to the first.
// Used by one thread at a time.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next picture, or nullptr at the end of the stream or after a read
    // failure.
    virtual SharedFrame next_frame() = 0;
    // Moves to the given time (seconds from the first picture; negative and
    // not-a-number mean the start). The next pictures may lie before the time,
    // as decoding resumes at a key frame. False when the move failed; the
    // source then stays where it was.
    virtual bool seek(double t_s) = 0;
    // The time of the last key frame at or before t_s that a seek could land
    // on, when the source knows it cheaply (from an index); nullopt otherwise.
    virtual std::optional<double> key_frame_at_or_before(double t_s) const { return std::nullopt; }
};

}  // namespace kv::media
