// Preview proxy files of a project folder and the process-wide cache of open
// proxy files that serves their frames.
//
// "proxy-<kind>.kvi": JPEG pictures back to back, no header, separator or
// trailer; each distinct picture stored once.
// "proxy-<kind>.idx": one 16-byte entry per frame at 30 frames per second,
// {start, end} as little-endian unsigned 64-bit offsets into the .kvi; a frame
// that repeats the picture before it repeats its entry; start == end marks a
// picture that failed to encode.
//
// A rebuild replaces both files, one rename after the other, and a reader
// must never pair an index with the stream of another build. So each build
// stamps the pair with a random 64-bit number: the first picture of the
// stream carries it in a JPEG comment segment right after its start marker
// (FF D8, FF FE 00 0A, the stamp little-endian), and the index ends with the
// same 8 bytes, a trailing piece shorter than an entry that index readers
// skip. A pair whose stamps differ is never served. An index without a stamp
// (written before stamps, or when no picture was a JPEG) is taken with
// whatever stream lies beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::fs {
class AtomicFile;
}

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
// The bytes of an index file, with the build's stamp after the entries when
// there is one.
std::string write_proxy_index(const std::vector<ProxyIndexEntry>& entries,
                              std::optional<std::uint64_t> stamp = std::nullopt);

// A fresh random stamp for one build.
std::uint64_t new_proxy_stamp();
// The stream's first picture with the stamp segment after its start marker;
// nullopt when the bytes are not a JPEG (then the pair stays unstamped).
std::optional<std::string> stamped_picture(std::string_view jpeg, std::uint64_t stamp);

// Renames a finished stream and index into place in the folder `dir_fd`,
// stream first, while no reader of this process opens a pair, and forgets
// the folder's cached entries.
Outcome commit_proxy_pair(int dir_fd, fs::AtomicFile& stream, fs::AtomicFile& index);

// Whether the pair of `kind` in the folder `dir_fd` can be read and belongs
// together (see above).
bool proxy_pair_intact(int dir_fd, std::string_view kind);

// The JPEG bytes of frame `index` of the proxy of `kind` in `folder` (an index
// past the end gives the last frame), or nullopt. A frame whose picture failed
// to encode gives empty bytes. The first read of a folder and kind opens its
// files and keeps them, with the whole index, until they are evicted or
// pushed out by newer entries (the cache holds kMaxOpenProxies, least recently
// used first out); a failed opening, and a pair that does not belong
// together, are not kept. Entries are keyed by the folder's identity, so
// every spelling of a folder shares one. Thread-safe; the cache lock is held
// only for the lookup (and the opening on a miss), never while frame bytes
// are read.
std::optional<std::string> read_proxy_frame(const std::string& folder, std::string_view kind,
                                            std::uint64_t index);
inline constexpr std::size_t kMaxOpenProxies = 16;

// Forgets every cached proxy of the folder (however spelled; nothing when it
// cannot be found), for every kind. Readers that already hold an entry finish
// with it.
void evict_proxy_files(const std::string& folder);
void evict_proxy_files(int dir_fd);

// Entries in the cache, for tests.
std::size_t open_proxy_count();

}  // namespace kv::proxy
