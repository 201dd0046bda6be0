#include "media/frame.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kv::media {

DecodedFrame::DecodedFrame(std::vector<std::uint8_t> pixels, std::uint32_t width,
                           std::uint32_t height, double time_s)
    : width_(width), height_(height), time_s_(time_s) {
    pixels_ = allocate_picture(width_, height_);
    if (!pixels_) throw std::bad_alloc();
    const std::size_t n = std::min(pixels.size(), byte_count());
    if (n) std::memcpy(pixels_.get(), pixels.data(), n);
    if (n < byte_count()) std::memset(pixels_.get() + n, 0, byte_count() - n);
    std::call_once(once_, [] {});
}

DecodedFrame::DecodedFrame(std::unique_ptr<PixelSource> source, std::uint32_t width,
                           std::uint32_t height, double time_s)
    : width_(width), height_(height), time_s_(time_s), source_(std::move(source)) {}

std::span<const std::uint8_t> DecodedFrame::pixels() const {
    std::call_once(once_, [this] {
        pixels_ = allocate_picture(width_, height_);
        if (!pixels_) throw std::bad_alloc();
        if (source_) {
            source_->convert(pixels_.get());
            source_.reset();
        } else {
            std::memset(pixels_.get(), 0, byte_count());
        }
    });
    return {pixels_.get(), byte_count()};
}

}  // namespace kv::media
