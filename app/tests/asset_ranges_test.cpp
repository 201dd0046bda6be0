// Multipart answers of the asset protocol: streamed from the file as they
// are read, within limits on the number of parts and their total size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media_fixtures.h"
#include "shell/asset.h"
#include "shell/slice_stream.h"

namespace kv::shell {
namespace {

namespace stdfs = std::filesystem;

// The whole body the web view would read from the answer's stream.
std::string read_stream(const HttpResponse& r) {
    EXPECT_TRUE(r.file_pieces);
    if (!r.file_pieces) return "";
    GInputStream* in = open_pieces_stream(r.file_pieces->path, r.file_pieces->pieces);
    EXPECT_TRUE(in);
    if (!in) return "";
    std::string out;
    char buf[7];  // small reads: pieces are crossed in the middle
    for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    return out;
}

std::string boundary_of(const HttpResponse& r) {
    const std::string key = "boundary=";
    return r.content_type.substr(r.content_type.find(key) + key.size());
}

std::string header_of(const HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

TEST(AssetRanges, MultipartAnswersAreStreamedPartByPart) {
    const std::string dir = test::temp_folder("Clip.kestrelvane");
    const std::string file = dir + "/voice.wav";
    std::ofstream(file, std::ios::binary) << "0123456789";
    const std::string url = "/" + file;

    const HttpResponse multi = serve_asset(url, "bytes=0-1, 5-6,-2");
    ASSERT_EQ(multi.status, 206);
    EXPECT_TRUE(multi.body.empty());
    const std::string b = boundary_of(multi);
    const std::string want = "--" + b + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 0-1/10\r\n\r\n01\r\n" +
                             "--" + b + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 5-6/10\r\n\r\n56\r\n" +
                             "--" + b + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 8-9/10\r\n\r\n89\r\n" +
                             "--" + b + "--\r\n";
    EXPECT_EQ(read_stream(multi), want);
    EXPECT_EQ(pieces_length(multi.file_pieces->pieces), want.size());

    // A file cut short after the answer was made: the parts end early, the
    // stream ends without failing.
    const HttpResponse late = serve_asset(url, "bytes=0-1,6-9");
    stdfs::resize_file(file, 7);
    const std::string cut = read_stream(late);
    EXPECT_NE(cut.find("Content-Range: bytes 6-9/10\r\n\r\n6\r\n"), std::string::npos) << cut;
    EXPECT_TRUE(cut.ends_with("--\r\n"));
}

TEST(AssetRanges, TooManyPartsOrTooManyBytesAre416) {
    const std::string dir = test::temp_folder("Big.kestrelvane");
    const std::string file = dir + "/screen.mp4";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
    const std::string url = "/" + file;
    auto ranges = [](int n, const std::string& one) {
        std::string h = "bytes=";
        for (int i = 0; i < n; ++i) h += (i ? "," : "") + one;
        return h;
    };
    struct Case {
        std::string range;
        int status;
    };
    const Case cases[] = {
        {ranges(100, "0-"), 416},                       // the whole file a hundred times
        {"bytes=0-599,400-999", 416},                   // overlapping: more than the file
        {"bytes=0-499,500-999", 206},                   // exactly the file
        {ranges(17, "0-9"), 416},                        // one part too many
        {ranges(16, "0-9"), 206},
        {ranges(100000, "5-5"), 416},
        {ranges(40, "2000-3000") + ",0-9", 206},        // unsatisfiable parts do not count
        {"bytes=0-", 206},                              // one range is never limited
    };
    for (const Case& c : cases) {
        const HttpResponse r = serve_asset(url, c.range);
        EXPECT_EQ(r.status, c.status) << c.range.substr(0, 60);
        if (r.status == 416) {
            EXPECT_EQ(header_of(r, "Content-Range"), "bytes */1000");
            EXPECT_FALSE(r.file_pieces);
            EXPECT_TRUE(r.body.empty());
        }
    }
}

}  // namespace
}  // namespace kv::shell
