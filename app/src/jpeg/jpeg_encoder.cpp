#include "jpeg/jpeg_encoder.h"

#include <turbojpeg.h>

#include <memory>

#include "media/handles.h"
#include "media/pixels.h"

namespace kv::jpeg {
namespace {

using media::SwsPtr;
using media::TjPtr;

struct ThreadState {
    TjPtr compressor;
    bool tried = false;
    SwsPtr scaler;
    std::uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
    media::PixelMemory scaled;  // padded rows of the scaled picture
    std::size_t scaled_cap = 0;
    std::unique_ptr<unsigned char[]> out;  // encoder output, reused between calls
    unsigned long out_cap = 0;

    void* compressor_handle() {
        if (!tried) {
            tried = true;
            compressor.reset(tjInitCompress());
        }
        return compressor.get();
    }

    // Scales BGRA pixels with bicubic filtering; the result lives in `scaled`,
    // in rows of media::padded_stride(ow) bytes.
    bool scale(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t ow,
               std::uint32_t oh) {
        if (!scaler || sw != w || sh != h || dw != ow || dh != oh) {
            scaler = media::bgra_scaler(int(w), int(h), int(ow), int(oh));
            if (!scaler) return false;
            sw = w, sh = h, dw = ow, dh = oh;
        }
        if (const std::size_t need = media::padded_picture_bytes(ow, oh); scaled_cap < need) {
            scaled = media::allocate_picture(ow, oh);
            scaled_cap = scaled ? need : 0;
            if (!scaled) return false;
        }
        const std::uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
        const int in_stride[4] = {int(w * 4), 0, 0, 0};
        return media::convert_padded(scaler.get(), in, in_stride, int(h), scaled.get(), ow, oh);
    }
};

thread_local ThreadState state;

std::string tj_error(void* handle) {
    return std::string("jpeg encoder: ") + tjGetErrorStr2(handle);
}

}  // namespace

int jpeg_quality(std::uint8_t quality) {
    if (quality == 0) return 1;
    return quality > 100 ? 100 : quality;
}

Result<std::string> encode_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, std::uint32_t out_width,
                                std::uint32_t out_height, std::uint8_t quality) {
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (bytes >= (std::uint64_t{1} << 32) || std::uint64_t{out_width} * out_height * 4 >= (std::uint64_t{1} << 32))
        return fail("jpeg encoder: picture too large");
    if (width == 0 || height == 0 || out_width == 0 || out_height == 0 || pixels.size() < bytes)
        return fail("jpeg encoder: picture size does not match its bytes");
    void* tj = state.compressor_handle();
    if (!tj) return fail("jpeg encoder: cannot create a compressor");

    const std::uint8_t* src = pixels.data();
    std::size_t pitch = std::size_t{width} * 4;
    if (out_width != width || out_height != height) {
        if (!state.scale(src, width, height, out_width, out_height))
            return fail("jpeg encoder: cannot scale the picture");
        src = state.scaled.get();
        pitch = media::padded_stride(out_width);
    }
    // Encode into a buffer of the largest possible size (no reallocation while
    // encoding), kept for the thread's next call; hand out a copy of the file.
    const unsigned long cap = tjBufSize(int(out_width), int(out_height), TJSAMP_420);
    if (state.out_cap < cap) {
        state.out = std::make_unique_for_overwrite<unsigned char[]>(cap);
        state.out_cap = cap;
    }
    unsigned char* buf = state.out.get();
    unsigned long size = state.out_cap;
    if (tjCompress2(tj, src, int(out_width), int(pitch), int(out_height), TJPF_BGRX, &buf,
                    &size, TJSAMP_420, jpeg_quality(quality), TJFLAG_NOREALLOC) != 0)
        return fail(tj_error(tj));
    return std::string(reinterpret_cast<const char*>(buf), size);
}

}  // namespace kv::jpeg
