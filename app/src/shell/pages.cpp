#include "shell/pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv::pages {
namespace {

const EmbeddedFile* find_exact(std::string_view key) {
    const EmbeddedFile* end = kTable + kTable_size;
    const EmbeddedFile* it = std::lower_bound(
        kTable, end, key, [](const EmbeddedFile& f, std::string_view k) { return std::string_view(f.key) < k; });
    if (it != end && std::string_view(it->key) == key) return it;
    return nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

const EmbeddedFile* lookup(std::string_view request_path) {
    std::string_view p = request_path;
    if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string path = percent_decode(p);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    std::string key = "/" + path;
    if (auto* f = find_exact(key)) return f;
    if (auto* f = find_exact(key + ".html")) return f;
    if (auto* f = find_exact(key + "/index.html")) return f;
    return find_exact("/index.html");
}

std::string inflate(const EmbeddedFile& file) {
    std::string out(file.raw_size, '\0');
    size_t size = file.raw_size;
    if (BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.raw_size)
        throw std::runtime_error(std::string("corrupt embedded page ") + file.key);
    return out;
}

std::string_view media_type(std::string_view key) {
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    std::string_view ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                               ? std::string_view()
                               : key.substr(dot + 1);
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {"html", "text/html"},         {"htm", "text/html"},        {"css", "text/css"},
        {"js", "text/javascript"},     {"mjs", "text/javascript"},  {"json", "application/json"},
        {"wav", "audio/wav"},          {"mp3", "audio/mpeg"},       {"svg", "image/svg+xml"},
        {"png", "image/png"},          {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},        {"gif", "image/gif"},        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},       {"woff", "font/woff"},       {"ttf", "font/ttf"},
        {"md", "text/markdown"},       {"txt", "text/plain"},       {"wasm", "application/wasm"},
    };
    for (const Row& r : rows)
        if (r.ext == ext) return r.type;
    return ext.empty() || ext == "LICENSE" ? "text/plain" : "application/octet-stream";
}

}  // namespace kv::pages
