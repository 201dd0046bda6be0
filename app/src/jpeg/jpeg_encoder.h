// The one JPEG encoder of the native side, over the TurboJPEG API.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace kv::jpeg {

// Encodes a picture of width × height pixels (4 bytes each in the order blue,
// green, red and an ignored byte; rows top to bottom without padding) as one
// baseline JPEG file, scaled with bicubic filtering to out_width × out_height
// when that differs from the picture's size. 4:2:0 chroma. The scaler reads
// in blocks: pixels to be scaled come from padded picture memory
// (media/pixels.h), as a DecodedFrame's do.
//
// Quality is on the 0..100 scale: values above 100 count as 100 and 0 as 1
// (see jpeg_quality).
//
// Each calling thread uses its own compressor, made on the thread's first
// call and destroyed when the thread ends, so calls on different threads run
// in parallel. The pixels are only read. Errors carry TurboJPEG's text; a
// picture of 4 GiB or more, or of a size that does not match the byte count,
// is refused.
Result<std::string> encode_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, std::uint32_t out_width,
                                std::uint32_t out_height, std::uint8_t quality);

// The TurboJPEG quality used for a quality on the 0..100 scale:
// min(quality, 100), and 1 for 0.
int jpeg_quality(std::uint8_t quality);

}  // namespace kv::jpeg
