#include "proxy/proxy_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "fs/project_dir.h"

namespace kv::proxy {
namespace {

struct OpenProxy {
    std::vector<ProxyIndexEntry> index;
    fs::UniqueFd stream;  // closed when the last holder lets go
};

struct ProxyCache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const OpenProxy>> entries;  // guarded by lock
};

ProxyCache& cache() {
    static ProxyCache c;
    return c;
}

std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void append_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

std::optional<std::string> read_whole(const std::string& path) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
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

std::string write_proxy_index(const std::vector<ProxyIndexEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 16);
    for (const auto& e : entries) {
        append_le64(out, e.start);
        append_le64(out, e.end);
    }
    return out;
}

std::optional<std::string> read_proxy_frame(const std::string& folder, std::string_view kind,
                                            std::uint64_t index) {
    const std::string key = folder + "|" + std::string(kind);
    std::shared_ptr<const OpenProxy> entry;
    {
        ProxyCache& c = cache();
        std::lock_guard guard(c.lock);
        if (auto it = c.entries.find(key); it != c.entries.end()) {
            entry = it->second;
        } else {
            // The builder renames a new stream and then a new index into place;
            // an opening that falls between the two sees a stream whose size is
            // not where the index ends, and tries again.
            auto made = std::make_shared<OpenProxy>();
            for (int attempt = 0;; ++attempt) {
                auto idx = read_whole(join(folder, proxy_index_name(kind)));
                if (!idx) return std::nullopt;
                made->index = parse_proxy_index(*idx);
                made->stream = fs::UniqueFd(
                    ::open(join(folder, proxy_stream_name(kind)).c_str(), O_RDONLY | O_CLOEXEC));
                if (!made->stream) return std::nullopt;
                struct stat st;
                const bool consistent =
                    made->index.empty() || ::fstat(made->stream.get(), &st) != 0 ||
                    made->index.back().end == static_cast<std::uint64_t>(st.st_size);
                // A pair that stays mixed is a damaged one, not a rebuild: use it.
                if (consistent || attempt == 5) break;
                std::this_thread::yield();
            }
            entry = made;
            c.entries.emplace(key, entry);
        }
    }
    if (entry->index.empty()) return std::nullopt;
    const ProxyIndexEntry& e =
        entry->index[std::min<std::uint64_t>(index, entry->index.size() - 1)];
    if (e.end < e.start) return std::nullopt;
    const std::uint64_t len = e.end - e.start;
    if (len > (std::uint64_t{1} << 31)) return std::nullopt;  // no picture is that large
    std::string out(static_cast<std::size_t>(len), '\0');
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(entry->stream.get(), out.data() + got, len - got,
                                  static_cast<off_t>(e.start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return out;
}

void evict_proxy_files(const std::string& folder) {
    const std::string prefix = folder + "|";
    ProxyCache& c = cache();
    std::lock_guard guard(c.lock);
    std::erase_if(c.entries, [&](const auto& kv) { return kv.first.starts_with(prefix); });
}

}  // namespace kv::proxy
