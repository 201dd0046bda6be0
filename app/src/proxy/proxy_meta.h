// The proxy description of a project folder, proxy.json, which is also the
// answer of ensure_proxy: {"version":5,"screen":{"n":…,"fps":30.0,"w":…,"h":…},
// "camera":null}, compact, keys in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/json.h"
#include "project/record.h"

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

constexpr auto record_spec(const ProxyStreamMeta*) {
    using json::field;
    return json::record<ProxyStreamMeta>("ProxyStreamMeta", json::Rule::Required,
                                         field("n", &ProxyStreamMeta::n), field("fps", &ProxyStreamMeta::fps),
                                         field("w", &ProxyStreamMeta::w), field("h", &ProxyStreamMeta::h));
}

struct ProxyMeta {
    std::uint32_t version = kProxyVersion;
    std::optional<ProxyStreamMeta> screen;
    std::optional<ProxyStreamMeta> camera;
    bool operator==(const ProxyMeta&) const = default;
};

constexpr auto record_spec(const ProxyMeta*) {
    using json::field;
    return json::record<ProxyMeta>("ProxyMeta", json::Rule::Required, field("version", &ProxyMeta::version),
                                   field("screen", &ProxyMeta::screen), field("camera", &ProxyMeta::camera));
}

std::string write_proxy_meta(const ProxyMeta& meta);

// The stream record under `kind` of a parsed proxy.json: absent unless the top
// level and the record are objects, n, w and h non-negative integers (w and h
// within 32 bits) and fps a number; other keys are skipped.
std::optional<ProxyStreamMeta> read_proxy_stream_meta(const json::Value& parsed,
                                                      std::string_view kind);

}  // namespace kv::proxy
