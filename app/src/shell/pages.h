// The embedded page table: every file of ui/ plus the vendored page libraries,
// brotli-compressed at build time (see app/tools/embed_pages.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::pages {

struct EmbeddedFile {
    const char* key;             // "/editor.html", "/js/bridge.js", ...
    const unsigned char* data;   // brotli stream
    std::size_t size;            // compressed bytes
    std::size_t raw_size;        // bytes after decompression
};

extern const EmbeddedFile kTable[];  // sorted by key
extern const std::size_t kTableSize;

}  // namespace kv::pages
