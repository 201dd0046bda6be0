// Pixel conversions write only the memory they are given. The converter is a
// system library that AddressSanitizer does not see into, so its output goes
// into memory that ends right before a page without access: a write past the
// promised size stops the test with a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <string>

#include "media/handles.h"
#include "media/pixels.h"

namespace kv::media {
namespace {

// `bytes` of memory (a multiple of 64) followed directly by a page that may
// not be touched.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        total_ = (bytes + page - 1) / page * page + page;
        void* m = ::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(m);
        ::mprotect(base_ + total_ - page, page, PROT_NONE);
        p_ = base_ + total_ - page - bytes;
    }
    ~Guarded() { ::munmap(base_, total_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* get() const { return p_; }

private:
    std::uint8_t* base_;
    std::uint8_t* p_;
    std::size_t total_;
};

struct Size2 {
    int w, h;
};

// Sizes a dragged-out area or a camera gives, odd ones included, beside
// common screen sizes.
const Size2 kSizes[] = {{200, 42}, {42, 42}, {300, 100}, {600, 90}, {41, 41},  {43, 67},    {201, 43},
                        {250, 60}, {333, 77}, {94, 2},   {2, 2},    {1366, 768}, {1920, 1080}, {1280, 720}};

// A decoded picture as decoders make them (padded planes), flat grey.
FramePtr grey_picture(AVPixelFormat fmt, int w, int h) {
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    const int chroma_h = fmt == AV_PIX_FMT_YUV444P ? h : (h + 1) / 2;
    for (int y = 0; y < h; ++y) std::memset(f->data[0] + y * f->linesize[0], 126, f->linesize[0]);
    for (int p = 1; p < 3 && f->data[p]; ++p)
        for (int y = 0; y < chroma_h; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, f->linesize[p]);
    return f;
}

// Every pixel of the packed picture is the grey (limited-range 126 gives
// full-range 128) and opaque.
void expect_grey(const std::uint8_t* px, int w, int h, const std::string& what) {
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(px[i * 4 + c], 128, 4) << what << " pixel " << i % w << "," << i / w;
        ASSERT_EQ(px[i * 4 + 3], 255) << what;
    }
}

TEST(PixelConversion, DecodedPicturesStayInsideTheirPaddedPicture) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P};
    for (const Size2 s : kSizes) {
        for (AVPixelFormat fmt : formats) {
            FramePtr src = grey_picture(fmt, s.w, s.h);
            ASSERT_TRUE(src);
            // At its own size, and scaled to about two thirds (even, as the reader scales).
            const Size2 outs[] = {s, {std::max(2, s.w * 2 / 3 & ~1), std::max(2, s.h * 2 / 3 & ~1)}};
            for (const Size2 o : outs) {
                const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                                         av_get_pix_fmt_name(fmt) + " -> " + std::to_string(o.w) + "x" +
                                         std::to_string(o.h);
                SwsPtr ctx = bgra_converter(src.get(), o.w, o.h);
                ASSERT_TRUE(ctx) << what;
                Guarded out(padded_picture_bytes(o.w, o.h));
                ASSERT_TRUE(convert_padded(ctx.get(), src->data, src->linesize, s.h, out.get(), o.w, o.h)) << what;
                pack_rows(out.get(), o.w, o.h);
                expect_grey(out.get(), o.w, o.h, what);
            }
        }
    }
}

TEST(PixelConversion, ScaledBgraPicturesStayInsideTheirPaddedPicture) {
    for (const Size2 s : kSizes) {
        // The source as a DecodedFrame holds it: packed rows in padded memory.
        Guarded src(padded_picture_bytes(s.w, s.h));
        for (std::size_t i = 0; i < std::size_t(s.w) * s.h; ++i) {
            const std::uint8_t px[4] = {128, 128, 128, 255};
            std::memcpy(src.get() + i * 4, px, 4);
        }
        const Size2 o{std::max(2, s.w / 3 & ~1), std::max(2, s.h / 3 & ~1)};
        const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(o.w) +
                                 "x" + std::to_string(o.h);
        SwsPtr ctx = bgra_scaler(s.w, s.h, o.w, o.h);
        ASSERT_TRUE(ctx) << what;
        Guarded out(padded_picture_bytes(o.w, o.h));
        const std::uint8_t* in[4] = {src.get(), nullptr, nullptr, nullptr};
        const int in_stride[4] = {s.w * 4, 0, 0, 0};
        ASSERT_TRUE(convert_padded(ctx.get(), in, in_stride, s.h, out.get(), o.w, o.h)) << what;
        pack_rows(out.get(), o.w, o.h);
        expect_grey(out.get(), o.w, o.h, what);
    }
}

TEST(PixelConversion, PackingMovesPaddedRowsTogether) {
    for (const Size2 s : {Size2{3, 4}, Size2{16, 3}, Size2{17, 5}}) {
        PixelMemory m = allocate_picture(s.w, s.h);
        ASSERT_TRUE(m);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.get()) % kPixelAlign, 0u);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w * 4; ++x) m.get()[y * padded_stride(s.w) + x] = std::uint8_t(y * 31 + x);
        pack_rows(m.get(), s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w * 4; ++x) ASSERT_EQ(m.get()[y * s.w * 4 + x], std::uint8_t(y * 31 + x)) << s.w;
    }
}

}  // namespace
}  // namespace kv::media
