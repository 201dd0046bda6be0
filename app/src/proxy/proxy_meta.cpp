#include "proxy/proxy_meta.h"

#include <limits>

#include "project/json.h"

namespace kv::proxy {
namespace {

std::optional<std::uint64_t> non_negative_int(const json::Value* v, std::uint64_t max) {
    if (!v || v->kind() != json::Value::Kind::U64 || v->as_u64() > max) return std::nullopt;
    return v->as_u64();
}

bool is_number(const json::Value* v) {
    if (!v) return false;
    const auto k = v->kind();
    return k == json::Value::Kind::U64 || k == json::Value::Kind::I64 || k == json::Value::Kind::F64;
}

}  // namespace

void write_proxy_stream_meta(std::string& out, const ProxyStreamMeta& m) {
    out += "{\"n\":";
    out += std::to_string(m.n);
    out += ",\"fps\":";
    json::append_double(out, m.fps);
    out += ",\"w\":";
    out += std::to_string(m.w);
    out += ",\"h\":";
    out += std::to_string(m.h);
    out += '}';
}

std::string write_proxy_meta(const ProxyMeta& meta) {
    std::string out = "{\"version\":" + std::to_string(meta.version) + ",\"screen\":";
    if (meta.screen)
        write_proxy_stream_meta(out, *meta.screen);
    else
        out += "null";
    out += ",\"camera\":";
    if (meta.camera)
        write_proxy_stream_meta(out, *meta.camera);
    else
        out += "null";
    out += '}';
    return out;
}

std::optional<ProxyStreamMeta> read_proxy_stream_meta(const json::Value& parsed,
                                                      std::string_view kind) {
    if (parsed.kind() != json::Value::Kind::Object) return std::nullopt;
    const json::Value* rec = parsed.find(kind);
    if (!rec || rec->kind() != json::Value::Kind::Object) return std::nullopt;
    constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
    const auto n = non_negative_int(rec->find("n"), std::numeric_limits<std::uint64_t>::max());
    const auto w = non_negative_int(rec->find("w"), u32max);
    const auto h = non_negative_int(rec->find("h"), u32max);
    const json::Value* fps = rec->find("fps");
    if (!n || !w || !h || !is_number(fps)) return std::nullopt;
    return ProxyStreamMeta{*n, fps->number(), static_cast<std::uint32_t>(*w),
                           static_cast<std::uint32_t>(*h)};
}

}  // namespace kv::proxy
