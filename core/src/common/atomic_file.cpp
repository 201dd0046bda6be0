#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/os_error.h"

namespace kv {

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = target;
    tmp += ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    return tmp;
}

Outcome write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path tmp = temp_sibling(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    int close_error = ::close(fd) == 0 ? 0 : errno;
    if (sync_error || close_error) {
        ::unlink(tmp.c_str());
        return fail(os_error_text(sync_error ? sync_error : close_error));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    return ok();
}

}  // namespace kv
