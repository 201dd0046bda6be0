// Preview proxy files of a project folder and the process-wide cache of open
// proxy files that serves their frames.
//
// "proxy-<kind>.kvi": JPEG pictures back to back, no header, separator or
// trailer; each distinct picture stored once.
// "proxy-<kind>.idx": one 16-byte entry per frame at 30 frames per second,
// {start, end} as little-endian unsigned 64-bit offsets into the .kvi; a frame
// that repeats the picture before it repeats its entry; start == end marks a
// picture that failed to encode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::proxy {

struct ProxyIndexEntry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ProxyIndexEntry&) const = default;
};

std::string proxy_stream_name(std::string_view kind);  // "proxy-" + kind + ".kvi"
std::string proxy_index_name(std::string_view kind);   // "proxy-" + kind + ".idx"

// Splits index bytes into entries; a trailing piece shorter than 16 bytes is
// ignored.
std::vector<ProxyIndexEntry> parse_proxy_index(std::string_view bytes);
// The bytes of an index file.
std::string write_proxy_index(const std::vector<ProxyIndexEntry>& entries);

// The JPEG bytes of frame `index` of the proxy of `kind` in `folder` (an index
// past the end gives the last frame), or nullopt. A frame whose picture failed
// to encode gives empty bytes. The first read of a folder and kind opens its
// files and keeps them, with the whole index, until evict_proxy_files; a
// failed opening is not kept. Thread-safe; the cache lock is held only for the
// lookup (and the opening on a miss), never while frame bytes are read.
std::optional<std::string> read_proxy_frame(const std::string& folder, std::string_view kind,
                                            std::uint64_t index);

// Forgets every cached proxy of the folder (exactly as spelled), for every
// kind. Readers that already hold an entry finish with it.
void evict_proxy_files(const std::string& folder);

}  // namespace kv::proxy
