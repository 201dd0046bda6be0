#include "common/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace kv {
namespace {

Result<int> lock(const std::filesystem::path& dir, int how)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    while (::flock(fd, how) != 0)
        if (errno != EINTR) {
            int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
    return fd;
}

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& dir)
{
    auto fd = lock(dir, LOCK_EX);
    if (!fd)
        return std::move(fd).take_error();
    return FolderLock(*fd);
}

std::optional<FolderLock> FolderLock::try_acquire(const std::filesystem::path& dir)
{
    auto fd = lock(dir, LOCK_EX | LOCK_NB);
    if (!fd)
        return std::nullopt;
    return FolderLock(*fd);
}

}  // namespace kv
