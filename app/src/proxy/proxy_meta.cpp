#include "proxy/proxy_meta.h"

namespace kv::proxy {

std::string write_proxy_meta(const ProxyMeta& meta) { return json::to_text(meta); }

std::optional<ProxyStreamMeta> read_proxy_stream_meta(const json::Value& parsed, std::string_view kind) {
    if (parsed.kind() != json::Value::Kind::Object) return std::nullopt;
    const json::Value* rec = parsed.find(kind);
    if (!rec || rec->kind() != json::Value::Kind::Object) return std::nullopt;
    auto meta = json::from_value<ProxyStreamMeta>(*rec);
    if (!meta) return std::nullopt;
    return *meta;
}

}  // namespace kv::proxy
