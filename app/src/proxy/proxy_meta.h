// The proxy description of a project folder, proxy.json, which is also the
// answer of ensure_proxy: {"version":5,"screen":{"n":…,"fps":30.0,"w":…,"h":…},
// "camera":null}, compact, keys in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::json {
class Value;
}

namespace kv::proxy {

inline constexpr std::uint32_t kProxyVersion = 5;
inline constexpr double kProxyFps = 30.0;

struct ProxyStreamMeta {
    std::uint64_t n = 0;     // frames = index entries
    double fps = kProxyFps;  // frames per second
    std::uint32_t w = 0;     // pixels
    std::uint32_t h = 0;
    bool operator==(const ProxyStreamMeta&) const = default;
};

struct ProxyMeta {
    std::uint32_t version = kProxyVersion;
    std::optional<ProxyStreamMeta> screen;
    std::optional<ProxyStreamMeta> camera;
    bool operator==(const ProxyMeta&) const = default;
};

std::string write_proxy_meta(const ProxyMeta& meta);
void write_proxy_stream_meta(std::string& out, const ProxyStreamMeta& meta);

// The stream record under `kind` of a parsed proxy.json: absent unless the top
// level and the record are objects, n, w and h non-negative integers (w and h
// within 32 bits) and fps a number.
std::optional<ProxyStreamMeta> read_proxy_stream_meta(const json::Value& parsed,
                                                      std::string_view kind);

}  // namespace kv::proxy
