#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kvscheme/kv_scheme.h"
#include "media_fixtures.h"
#include "proxy/proxy_files.h"

namespace kv::kvscheme {
namespace {

using srcframes::SourceFrameRequest;

struct Captured {
    std::optional<shell::HttpResponse> response;
    std::vector<SourceFrameRequest> queued;

    shell::Responder responder() {
        return shell::Responder([this](shell::HttpResponse r) { response = std::move(r); });
    }
    void run(const std::string& uri) {
        handle_kv_request(uri, responder(), [this](SourceFrameRequest r) { queued.push_back(std::move(r)); });
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kCommon = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};

TEST(KvScheme, SourceRequestFromTheAddress) {
    Captured c;
    c.run("kv://localhost/src/screen?t=1500.000&d=C%3A%5Crec&q=90");
    ASSERT_EQ(c.queued.size(), 1u);
    EXPECT_FALSE(c.response.has_value());  // answered later by the worker
    const SourceFrameRequest& r = c.queued[0];
    EXPECT_EQ(r.dir, "C:\\rec");
    EXPECT_EQ(r.kind, "screen");
    EXPECT_EQ(r.time_ms, 1500.0);
    EXPECT_EQ(r.quality, 90);
    EXPECT_EQ(r.width, 0u);

    r.responder(std::string("\xFF\xD8jpeg"));
    ASSERT_TRUE(c.response.has_value());
    EXPECT_EQ(c.response->status, 200);
    Headers with_type = kCommon;
    with_type.emplace_back("Content-Type", "image/jpeg");
    EXPECT_EQ(c.response->headers, with_type);
    EXPECT_EQ(c.response->content_type, "image/jpeg");
    EXPECT_EQ(c.response->body, "\xFF\xD8jpeg");
}

TEST(KvScheme, PathsAndRoutes) {
    struct Case {
        const char* uri;
        bool queued;
    };
    const Case cases[] = {
        {"kv://localhost/src/screen/?d=x", true}, {"kv://localhost//src/screen", true},
        {"kv://localhost/src/camera", true},      {"kv://localhost/src/audio", true},
        {"kv://localhost/src//screen", false},    {"kv://localhost/src", false},
        {"kv://localhost/", false},               {"kv://localhost", false},
        {"kv://localhost/other/screen", false},   {"/src/screen?t=1", true},
    };
    for (const auto& k : cases) {
        Captured c;
        c.run(k.uri);
        EXPECT_EQ(c.queued.size(), k.queued ? 1u : 0u) << k.uri;
        if (!k.queued) {
            ASSERT_TRUE(c.response.has_value()) << k.uri;
            EXPECT_EQ(c.response->status, 404);
            EXPECT_EQ(c.response->headers, kCommon);
            EXPECT_TRUE(c.response->content_type.empty());
            EXPECT_TRUE(c.response->body.empty());
        }
    }
}

TEST(KvScheme, NumbersInTheQueryReadStrictly) {
    struct Fields {
        std::string dir;
        double time_ms;
        int quality;
        std::uint32_t width;
    };
    auto req = [](const std::string& query) {
        Captured c;
        c.run("kv://localhost/src/screen?" + query);
        const SourceFrameRequest& r = c.queued.at(0);
        return Fields{r.dir, r.time_ms, r.quality, r.width};
    };
    const std::pair<const char*, int> qualities[] = {
        {"", 90},      {"q=10", 30},   {"q=150", 100}, {"q=255", 100}, {"q=256", 90}, {"q=-5", 90},
        {"q=", 90},    {"q=+", 90},    {"q=+50", 50},  {"q=0090", 90}, {"q=%2B50", 50}, {"q=5 0", 90},
        {"q=0x50", 90}, {"q=50.0", 90},
    };
    for (auto [q, want] : qualities) EXPECT_EQ(req(q).quality, want) << q;
    const std::pair<const char*, std::uint32_t> widths[] = {
        {"", 0}, {"w=x", 0}, {"w=1280", 1280}, {"w=20000", 16384}, {"w=4294967295", 16384},
        {"w=4294967296", 0}, {"w=99999999999999999999999", 0},
    };
    for (auto [w, want] : widths) EXPECT_EQ(req(w).width, want) << w;
    const std::pair<const char*, double> times[] = {
        {"", 0},          {"t=-250", -250}, {"t=1e3", 1000},   {"t=+2.5", 2.5}, {"t=.5", 0.5},
        {"t=5.", 5},      {"t=inf", 0},     {"t=infinity", 0}, {"t=nan", 0},   {"t=NaN", 0},
        {"t=0x10", 0},    {"t=1e400", 0},   {"t=-1e400", 0},   {"t=1e", 0},    {"t=abc", 0},
        {"t=1%2E5", 1.5}, {"t= 1", 0},
    };
    for (auto [t, want] : times) EXPECT_EQ(req(t).time_ms, want) << t;
    EXPECT_EQ(req("d=x?t=5").time_ms, 0.0);
    EXPECT_EQ(req("d=x?t=5").dir, "x");
}

TEST(KvScheme, FolderDecoding) {
    const std::pair<const char*, const char*> cases[] = {
        {"d=a+b", "a b"},         {"d=a%2Bb", "a+b"},      {"d=%41%42", "AB"},
        {"d=ab%4", "ab%4"},       {"d=%zz", "%zz"},        {"d=%+A", "%+A"}, {"d=%z+%2B+", "%z++ "}, {"d=+x", " x"},
        {"d=%C3%A9", "\xC3\xA9"}, {"d=%FF", "\xEF\xBF\xBD"}, {"d=first&d=second", "first"},
        {"D=upper", ""},          {"d", ""},               {"x=1&&d=%2Fhome", "/home"},
        {"d=%E2%82", "\xEF\xBF\xBD"},
    };
    for (auto [q, want] : cases) {
        EXPECT_EQ(query_param(q, "d"), want) << q;
        Captured c;
        c.run(std::string("kv://localhost/src/screen?") + q);
        EXPECT_EQ(c.queued.at(0).dir, want) << q;
    }
}

TEST(KvScheme, ProxyFramesAreReadAtOnce) {
    const std::string dir = test::temp_folder("Kv Frames.kestrelvane");
    std::ofstream(dir + "/proxy-screen.kvi") << "ABCDEFGHIJKLMN";
    std::string idx;
    for (int i = 0; i < 14; ++i) {
        for (std::uint64_t v : {std::uint64_t(i), std::uint64_t(i + 1)})
            for (int b = 0; b < 8; ++b) idx.push_back(char(v >> (8 * b)));
    }
    std::ofstream(dir + "/proxy-screen.idx") << idx;
    std::string encoded;
    for (char ch : dir) encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);

    auto get = [&](const std::string& path) {
        Captured c;
        c.run("kv://localhost" + path + "?d=" + encoded);
        EXPECT_TRUE(c.queued.empty());
        return *c.response;
    };
    auto ok = get("/frame/screen/12");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "M");
    EXPECT_EQ(ok.content_type, "image/jpeg");
    EXPECT_EQ(get("/frame/screen/+12").body, "M");
    EXPECT_EQ(get("/frame/screen/99").body, "N");
    for (const char* bad : {"/frame/screen/-1", "/frame/screen/x", "/frame/screen/", "/frame/screen/1/2",
                            "/frame/camera/1", "/frame/screen/18446744073709551616"})
        EXPECT_EQ(get(bad).status, 404) << bad;
    proxy::evict_proxy_files(dir);
}

TEST(KvScheme, ReadersAcceptOnlyTheirGrammar) {
    EXPECT_EQ(read_unsigned("18446744073709551615", ~std::uint64_t{0}), ~std::uint64_t{0});
    EXPECT_EQ(read_unsigned("18446744073709551616", ~std::uint64_t{0}), std::nullopt);
    EXPECT_EQ(read_unsigned("++1", 10), std::nullopt);
    EXPECT_EQ(read_unsigned("255", 255), 255u);
    EXPECT_EQ(read_unsigned("256", 255), std::nullopt);
    EXPECT_EQ(read_decimal("-0.5e-2"), -0.005);
    EXPECT_EQ(read_decimal("."), std::nullopt);
    EXPECT_EQ(read_decimal("-"), std::nullopt);
    EXPECT_EQ(read_decimal("1e-400"), std::nullopt);
}

}  // namespace
}  // namespace kv::kvscheme
