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

extern const EmbeddedFile kTable[];  // the pages, sorted by key
extern const std::size_t kTable_size;
extern const EmbeddedFile kIcons[];  // the window icons, "/16x16.png" ... "/256x256.png"
extern const std::size_t kIcons_size;

}  // namespace kv::pages

namespace kv::pages {

// Finds the file served for a request path at the app origin: a trailing "/"
// is dropped and percent escapes decoded; an empty path means "index.html";
// then the exact key, the key + ".html", the key + "/index.html" and finally
// "/index.html" are tried. The query never takes part.
const EmbeddedFile* lookup(std::string_view request_path);

// Decompressed bytes of an entry.
std::string inflate(const EmbeddedFile& file);

// Media type by the key's extension ("text/html", "text/css",
// "text/javascript" for .js and .mjs, ...).
std::string_view media_type(std::string_view key);

// Decodes %XX escapes; invalid escapes stay as they are.
std::string percent_decode(std::string_view s);

}  // namespace kv::pages
