#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>
#include <vector>

#include "jpeg/jpeg_encoder.h"

namespace kv::jpeg {
namespace {

struct Decoded {
    int w = 0, h = 0;
    std::vector<std::uint8_t> bgrx;
};

Decoded decode(const std::string& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* p = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, p, jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
        d.bgrx.resize(std::size_t(d.w) * d.h * 4);
        tjDecompress2(tj, p, jpeg.size(), d.bgrx.data(), d.w, 0, d.h, TJPF_BGRX, 0);
    }
    tjDestroy(tj);
    return d;
}

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, std::uint8_t fourth) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &px[(std::size_t{y} * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((x + y) & 0xff);
            p[3] = fourth;
        }
    return px;
}

TEST(Jpeg, QualityScaleMapsOntoTurboJpeg) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {30, 30}, {62, 62}, {100, 100}, {200, 100}, {255, 100}};
    for (auto [in, want] : cases) EXPECT_EQ(jpeg_quality(std::uint8_t(in)), want) << in;

    const auto px = gradient(640, 360, 0);
    auto low = encode_jpeg(px, 640, 360, 640, 360, 10);
    auto high = encode_jpeg(px, 640, 360, 640, 360, 95);
    ASSERT_TRUE(low.ok() && high.ok());
    EXPECT_LT(low->size() * 2, high->size());
}

TEST(Jpeg, EncodesAtOwnSizeOrScaled) {
    const auto px = gradient(1920, 1080, 0);
    auto same = encode_jpeg(px, 1920, 1080, 1920, 1080, 90);
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(static_cast<unsigned char>((*same)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*same)[1]), 0xD8);
    EXPECT_EQ(static_cast<unsigned char>(same->back()), 0xD9);
    Decoded d = decode(*same);
    EXPECT_EQ(d.w, 1920);
    EXPECT_EQ(d.h, 1080);

    auto scaled = encode_jpeg(px, 1920, 1080, 1280, 720, 90);
    ASSERT_TRUE(scaled.ok()) << scaled.error();
    d = decode(*scaled);
    EXPECT_EQ(d.w, 1280);
    EXPECT_EQ(d.h, 720);
    // The picture is scaled, not cropped: the right edge keeps the gradient's end.
    EXPECT_NEAR(d.bgrx[(360 * 1280 + 1279) * 4], 254, 6);
}

TEST(Jpeg, FourthByteHasNoEffect) {
    auto a = encode_jpeg(gradient(320, 240, 0), 320, 240, 320, 240, 80);
    auto b = encode_jpeg(gradient(320, 240, 255), 320, 240, 320, 240, 80);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
}

TEST(Jpeg, SolidColoursRoundTrip) {
    const std::uint8_t colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}, {30, 200, 90}};
    for (const auto& c : colours) {
        std::vector<std::uint8_t> px(64 * 64 * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2];
        auto j = encode_jpeg(px, 64, 64, 64, 64, 90);
        ASSERT_TRUE(j.ok());
        Decoded d = decode(*j);
        const std::size_t mid = (32 * 64 + 32) * 4;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.bgrx[mid + k], c[k], 3) << k;
    }
}

TEST(Jpeg, RefusesPicturesThatDoNotMatchTheirBytes) {
    std::vector<std::uint8_t> px(100);
    EXPECT_FALSE(encode_jpeg(px, 64, 64, 64, 64, 90).ok());
    EXPECT_FALSE(encode_jpeg(px, 0, 0, 0, 0, 90).ok());
    EXPECT_FALSE(encode_jpeg(px, 65536, 16384, 64, 64, 90).ok());  // 4 GiB
}

TEST(Jpeg, ThreadsEncodeIndependently) {
    const auto px = gradient(800, 600, 0);
    auto serial = encode_jpeg(px, 800, 600, 400, 300, 70);
    ASSERT_TRUE(serial.ok());
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                auto r = encode_jpeg(px, 800, 600, 400, 300, 70);
                if (r.ok()) results[i] = *r;
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, *serial);
}

}  // namespace
}  // namespace kv::jpeg
