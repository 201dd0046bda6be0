// Memory for 32-bit pictures that the pixel converter (libswscale) writes
// into, and the conversion itself.
//
// The converter's vector code writes whole blocks of pixels: a row of a
// width that is not a multiple of its block runs past the row's end, and the
// last row past the end of a picture-sized buffer. So every picture that a
// conversion writes is given rows of a padded stride (a multiple of 64 bytes),
// a 64-byte aligned start and a padded tail; a picture that must hold its rows
// without padding (DecodedFrame) has them moved together afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/handles.h"

struct AVFrame;

namespace kv::media {

inline constexpr std::size_t kPixelAlign = 64;

// Bytes of a padded row of `width` 4-byte pixels.
std::size_t padded_stride(std::uint32_t width);
// Bytes a conversion of a width × height picture may write: padded rows and a
// tail of kPixelAlign bytes. A multiple of kPixelAlign.
std::size_t padded_picture_bytes(std::uint32_t width, std::uint32_t height);

struct AlignedFree {
    void operator()(std::uint8_t* p) const;
};
using PixelMemory = std::unique_ptr<std::uint8_t, AlignedFree>;
// padded_picture_bytes(width, height) bytes, aligned to kPixelAlign, not
// cleared. Null when the memory cannot be had.
PixelMemory allocate_picture(std::uint32_t width, std::uint32_t height);

// The converter of decoded pictures like `f` (format, size, colour) to
// dw × dh BGRA: bicubic when the size changes, bilinear when not; the
// stream's own matrix and range (BT.709 when untagged and at least 720 lines
// high, else BT.601; limited range unless tagged full) into full-range RGB.
// Null when the converter cannot be made.
SwsPtr bgra_converter(const AVFrame* f, int dw, int dh);
// What bgra_converter decides for `f`: its SWS_CS_* matrix and whether it is
// full range.
int colour_matrix(const AVFrame* f);
bool full_range(const AVFrame* f);

// A bicubic scaler of w × h BGRA pictures to ow × oh.
SwsPtr bgra_scaler(int w, int h, int ow, int oh);

// Runs `ctx` (made for a dw × dh output of 4 bytes a pixel) over the source
// planes into `out`, which holds padded_picture_bytes(dw, dh) bytes, with rows
// of padded_stride(dw) bytes. False when the converter failed.
bool convert_padded(SwsContext* ctx, const std::uint8_t* const src[4], const int src_stride[4], int src_height,
                    std::uint8_t* out, std::uint32_t dw, std::uint32_t dh);

// Moves rows of padded_stride(width) bytes together into rows of width × 4
// bytes, in place.
void pack_rows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

}  // namespace kv::media
