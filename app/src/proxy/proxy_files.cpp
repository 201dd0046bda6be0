#include "proxy/proxy_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "fs/project_dir.h"

namespace kv::proxy {
namespace {

constexpr std::string_view kStampMarker{"\xFF\xD8\xFF\xFE\x00\x0A", 6};  // SOI, COM of 10 bytes
constexpr std::size_t kStampedHead = 6 + 8;
constexpr int kMixedPairAttempts = 4;

struct OpenProxy {
    std::vector<ProxyIndexEntry> index;
    fs::UniqueFd stream;  // closed when the last holder lets go
};

struct Key {
    fs::FolderId folder;
    std::string kind;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        return fs::FolderIdHash{}(k.folder) ^ std::hash<std::string>{}(k.kind);
    }
};

// Least recently used at the back.
struct ProxyCache {
    using Item = std::pair<Key, std::shared_ptr<const OpenProxy>>;
    std::mutex lock;
    std::list<Item> order;                                                 // guarded by lock
    std::unordered_map<Key, std::list<Item>::iterator, KeyHash> entries;  // guarded by lock

    void erase_folder(const fs::FolderId& id) {
        for (auto it = order.begin(); it != order.end();) {
            if (it->first.folder == id) {
                entries.erase(it->first);
                it = order.erase(it);
            } else {
                ++it;
            }
        }
    }
};

ProxyCache& cache() {
    static auto* c = new ProxyCache;
    return *c;
}

std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void append_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::optional<std::string> read_whole(int dir_fd, const std::string& name) {
    fs::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool pread_all(int fd, char* out, std::uint64_t len, std::uint64_t at) {
    std::uint64_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Whether an index (its whole bytes, parsed as `entries`) and an open stream
// come from one build, as far as their stamps tell.
bool pair_matches(std::string_view index_bytes, const std::vector<ProxyIndexEntry>& entries, int stream_fd) {
    if (index_bytes.size() % 16 == 8) {
        const std::uint64_t stamp =
            read_le64(reinterpret_cast<const unsigned char*>(index_bytes.data() + index_bytes.size() - 8));
        bool any_picture = false;
        for (const auto& e : entries) any_picture |= e.end > e.start;
        if (!any_picture) return true;  // nothing to serve from either
        char head[kStampedHead];
        if (!pread_all(stream_fd, head, sizeof head, 0)) return false;
        return std::string_view(head, 6) == kStampMarker &&
               read_le64(reinterpret_cast<const unsigned char*>(head + 6)) == stamp;
    }
    return true;  // unstamped: as written before pairs were stamped
}

// Opens the pair of `kind` in the folder; nullptr when a file is missing or
// the two do not belong together.
std::shared_ptr<OpenProxy> open_pair(int dir_fd, std::string_view kind) {
    auto idx = read_whole(dir_fd, proxy_index_name(kind));
    if (!idx) return nullptr;
    auto made = std::make_shared<OpenProxy>();
    made->index = parse_proxy_index(*idx);
    made->stream = fs::UniqueFd(
        ::openat(dir_fd, proxy_stream_name(kind).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!made->stream) return nullptr;
    struct stat st;
    if (::fstat(made->stream.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (!pair_matches(*idx, made->index, made->stream.get())) return nullptr;
    return made;
}

}  // namespace

std::string proxy_stream_name(std::string_view kind) {
    return "proxy-" + std::string(kind) + ".kvi";
}
std::string proxy_index_name(std::string_view kind) {
    return "proxy-" + std::string(kind) + ".idx";
}

std::vector<ProxyIndexEntry> parse_proxy_index(std::string_view bytes) {
    std::vector<ProxyIndexEntry> out;
    out.reserve(bytes.size() / 16);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t off = 0; off + 16 <= bytes.size(); off += 16)
        out.push_back({read_le64(p + off), read_le64(p + off + 8)});
    return out;
}

std::string write_proxy_index(const std::vector<ProxyIndexEntry>& entries, std::optional<std::uint64_t> stamp) {
    std::string out;
    out.reserve(entries.size() * 16 + 8);
    for (const auto& e : entries) {
        append_le64(out, e.start);
        append_le64(out, e.end);
    }
    if (stamp) append_le64(out, *stamp);
    return out;
}

std::uint64_t new_proxy_stamp() {
    static std::mutex lock;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard guard(lock);
    return rng();
}

std::optional<std::string> stamped_picture(std::string_view jpeg, std::uint64_t stamp) {
    if (jpeg.size() < 2 || jpeg.substr(0, 2) != kStampMarker.substr(0, 2)) return std::nullopt;
    std::string out(kStampMarker);
    append_le64(out, stamp);
    out.append(jpeg.substr(2));
    return out;
}

Outcome commit_proxy_pair(int dir_fd, fs::AtomicFile& stream, fs::AtomicFile& index) {
    if (auto r = stream.finish(); !r) return r;
    if (auto r = index.finish(); !r) return r;
    const auto id = fs::folder_id(dir_fd);
    ProxyCache& c = cache();
    std::lock_guard guard(c.lock);
    if (auto r = stream.commit(); !r) return r;
    if (auto r = index.commit(); !r) return r;
    if (id) c.erase_folder(*id);
    return ok();
}

bool proxy_pair_intact(int dir_fd, std::string_view kind) { return open_pair(dir_fd, kind) != nullptr; }

std::optional<std::string> read_proxy_frame(const std::string& folder, std::string_view kind,
                                            std::uint64_t index) {
    std::shared_ptr<const OpenProxy> entry;
    {
        fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return std::nullopt;
        const auto id = fs::folder_id(dir.get());
        if (!id) return std::nullopt;
        Key key{*id, std::string(kind)};
        ProxyCache& c = cache();
        std::lock_guard guard(c.lock);
        if (auto it = c.entries.find(key); it != c.entries.end()) {
            c.order.splice(c.order.begin(), c.order, it->second);
            entry = it->second->second;
        } else {
            // This process replaces pairs only under this lock, so a pair that
            // does not belong together is being replaced by another process,
            // or is damaged: try again a few times, then serve nothing.
            std::shared_ptr<OpenProxy> made;
            for (int attempt = 0; attempt < kMixedPairAttempts && !made; ++attempt) {
                if (attempt) std::this_thread::yield();
                made = open_pair(dir.get(), kind);
            }
            if (!made) return std::nullopt;
            entry = made;
            c.order.emplace_front(std::move(key), entry);
            c.entries.emplace(c.order.front().first, c.order.begin());
            while (c.order.size() > kMaxOpenProxies) {
                c.entries.erase(c.order.back().first);
                c.order.pop_back();
            }
        }
    }
    if (entry->index.empty()) return std::nullopt;
    const ProxyIndexEntry& e =
        entry->index[std::min<std::uint64_t>(index, entry->index.size() - 1)];
    if (e.end < e.start) return std::nullopt;
    const std::uint64_t len = e.end - e.start;
    if (len > (std::uint64_t{1} << 31)) return std::nullopt;  // no picture is that large
    std::string out(static_cast<std::size_t>(len), '\0');
    if (!pread_all(entry->stream.get(), out.data(), len, e.start)) return std::nullopt;
    return out;
}

void evict_proxy_files(const std::string& folder) {
    const auto id = fs::folder_id(folder);
    if (!id) return;
    ProxyCache& c = cache();
    std::lock_guard guard(c.lock);
    c.erase_folder(*id);
}

void evict_proxy_files(int dir_fd) {
    const auto id = fs::folder_id(dir_fd);
    if (!id) return;
    ProxyCache& c = cache();
    std::lock_guard guard(c.lock);
    c.erase_folder(*id);
}

std::size_t open_proxy_count() {
    ProxyCache& c = cache();
    std::lock_guard guard(c.lock);
    return c.order.size();
}

}  // namespace kv::proxy
