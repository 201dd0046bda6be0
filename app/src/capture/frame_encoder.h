// What the capture writes a take into: the MP4 writer in the product, a
// recording fake in tests. Calls come under the take's EncoderState lock, so
// an implementation needs no locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/geometry.h"
#include "common/result.h"

namespace kv::capture {

// A captured picture: 32-bit pixels in memory order B, G, R, X.
struct BgraImage {
    const std::uint8_t* data = nullptr;
    std::int32_t stride = 0;  // bytes per row
    std::uint32_t width = 0, height = 0;
};

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;

    virtual std::uint32_t width() const = 0;  // the video size
    virtual std::uint32_t height() const = 0;

    // Draws `src` of the image into `dst` of a black video frame, encodes it
    // with time stamp `ts` (100-ns units from the first frame) and keeps it as
    // the last frame. Time stamps reach the file strictly increasing: a frame
    // at or before the last written one is moved one tick after it.
    virtual Outcome encode_image(const BgraImage& image, PixelRect src, PixelRect dst, std::int64_t ts) = 0;

    // Writes the last frame again at `ts`. A time stamp at or before the last
    // written one is skipped (answers success, writes nothing).
    virtual Outcome encode_last(std::int64_t ts) = 0;

    // Whether the file has an audio stream.
    virtual bool has_audio() const = 0;

    // Writes interleaved 16-bit stereo samples (`count` values) starting at
    // time stamp `ts` (100-ns units).
    virtual Outcome encode_audio(const std::int16_t* samples, std::size_t count, std::int64_t ts) = 0;

    // Flushes the encoders and completes the file ("finish file").
    virtual Outcome finish() = 0;
};

}  // namespace kv::capture
