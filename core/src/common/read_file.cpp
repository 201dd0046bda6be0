#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/os_error.h"

namespace kv {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    return read_whole_file(path, std::numeric_limits<std::uint64_t>::max(), {});
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    std::string_view too_large) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error_text(errno));
    auto bytes = read_whole_fd(fd, max_bytes, too_large);
    ::close(fd);
    return bytes;
}

Result<std::string> read_whole_fd(int fd, std::uint64_t max_bytes, std::string_view too_large) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
        return fail(std::string(kNotARegularFile));
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(std::string(too_large));
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) return fail(std::string(too_large));
    }
    return out;
}

}  // namespace kv
