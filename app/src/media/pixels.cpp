#include "media/pixels.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <limits>

namespace kv::media {

std::size_t padded_stride(std::uint32_t width) {
    const std::size_t row = std::size_t{width} * 4;
    return (row + kPixelAlign - 1) / kPixelAlign * kPixelAlign;
}

std::size_t padded_picture_bytes(std::uint32_t width, std::uint32_t height) {
    return padded_stride(width) * height + kPixelAlign;
}

void AlignedFree::operator()(std::uint8_t* p) const { std::free(p); }

PixelMemory allocate_picture(std::uint32_t width, std::uint32_t height) {
    return PixelMemory(static_cast<std::uint8_t*>(std::aligned_alloc(kPixelAlign, padded_picture_bytes(width, height))));
}

int colour_matrix(const AVFrame* f) {
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool full_range(const AVFrame* f) {
    if (f->color_range == AVCOL_RANGE_JPEG) return true;
    if (f->color_range == AVCOL_RANGE_MPEG) return false;
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

SwsPtr bgra_converter(const AVFrame* f, int dw, int dh) {
    const bool scaled = f->width != dw || f->height != dh;
    SwsPtr ctx(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), dw, dh, AV_PIX_FMT_BGRA,
                              scaled ? SWS_BICUBIC : SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!ctx) return nullptr;
    // The source's coefficients and range; the output is full-range RGB.
    sws_setColorspaceDetails(ctx.get(), sws_getCoefficients(colour_matrix(f)), full_range(f) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return ctx;
}

SwsPtr bgra_scaler(int w, int h, int ow, int oh) {
    return SwsPtr(sws_getContext(w, h, AV_PIX_FMT_BGRA, ow, oh, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
}

bool convert_padded(SwsContext* ctx, const std::uint8_t* const src[4], const int src_stride[4], int src_height,
                    std::uint8_t* out, std::uint32_t dw, std::uint32_t dh) {
    const std::size_t stride = padded_stride(dw);
    if (!ctx || !out || stride > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    std::uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    return sws_scale(ctx, src, src_stride, 0, src_height, dst, dst_stride) > 0 && dh > 0;
}

void pack_rows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    const std::size_t row = std::size_t{width} * 4;
    const std::size_t stride = padded_stride(width);
    if (row == stride) return;
    // Row y moves from y × stride down to y × row: never over a row not yet moved.
    for (std::size_t y = 1; y < height; ++y) std::memmove(pixels + y * row, pixels + y * stride, row);
}

}  // namespace kv::media
