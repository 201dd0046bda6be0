// An exclusive lock on a folder (flock on the folder itself), held by a take
// while it is recorded and finished, so that another copy of the program
// looking for unfinished takes leaves it alone. The system drops the lock when
// the process ends, however it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "common/result.h"

namespace kv {

class FolderLock {
public:
    FolderLock() = default;  // holds nothing
    FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FolderLock& operator=(FolderLock&& o) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Waits until the folder is free. Error: the system's message.
    static Result<FolderLock> acquire(const std::filesystem::path& dir);
    // nullopt when someone else holds it, or the folder cannot be opened.
    static std::optional<FolderLock> try_acquire(const std::filesystem::path& dir);

    bool held() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kv
