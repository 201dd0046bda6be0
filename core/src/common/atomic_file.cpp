#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace kv {

std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view marker) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = target;
    tmp += std::string(marker) + std::to_string(getpid()) + "-" + std::to_string(counter++);
    return tmp;
}

namespace {

// True when `rest` ("<pid>-<n>", both in decimal) names a temporary file of a
// process that has ended. Those of this process and of running ones may still
// be written.
bool of_ended_process(const std::string& rest) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 9 ||
        rest.find_first_not_of("0123456789", 0) != dash ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;  // else still running (or not ours to ask)
}

// Removes the entries of `folder` whose name `stale` answers true for.
template <class Stale>
void remove_in(const std::filesystem::path& folder, Stale stale) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (stale(it->path().filename().string())) ::unlink(it->path().c_str());
}

}  // namespace

void remove_stale_temp_siblings(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + ".tmp-";
    remove_in(target.parent_path(), [&](const std::string& name) {
        return name.starts_with(prefix) && of_ended_process(name.substr(prefix.size()));
    });
}

void remove_stale_temps(const std::filesystem::path& folder, std::string_view marker) {
    remove_in(folder, [&](const std::string& name) {
        const std::size_t at = name.rfind(marker);
        return at != std::string::npos && at > 0 && of_ended_process(name.substr(at + marker.size()));
    });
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
