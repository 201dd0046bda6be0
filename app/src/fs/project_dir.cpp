#include "fs/project_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/os_error.h"

namespace kv::fs {
namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;

Err errno_error() { return Err{os_error_text(errno)}; }

Outcome write_all(int fd, const char* p, std::size_t left) {
    while (left) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace

std::optional<FolderId> folder_id(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FolderId> folder_id(int dir_fd) {
    struct stat st;
    if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<ProjectDir> ProjectDir::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    return ProjectDir(path, UniqueFd(fd));
}

std::string ProjectDir::fd_path(std::string_view name) const {
    std::string p = "/proc/self/fd/" + std::to_string(fd_.get()) + "/";
    p.append(name);
    return p;
}

Result<UniqueFd> ProjectDir::open_read(std::string_view name) const {
    const std::string n(name);
    int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error();
    return UniqueFd(fd);
}

Result<std::string> ProjectDir::read_file(std::string_view name) const {
    auto fd = open_read(name);
    if (!fd) return std::move(fd).take_error();
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<MTime> ProjectDir::mtime(std::string_view name) const {
    struct stat st;
    const std::string n(name);
    if (::fstatat(fd_.get(), n.c_str(), &st, 0) != 0) return std::nullopt;
    return MTime{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

bool ProjectDir::exists(std::string_view name) const {
    struct stat st;
    const std::string n(name);
    return ::fstatat(fd_.get(), n.c_str(), &st, 0) == 0;
}

Result<AtomicFile> AtomicFile::create(int dir_fd, std::string name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temp_sibling(name).string();
        int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return AtomicFile(dir_fd, std::move(name), std::move(temp), UniqueFd(fd));
        if (errno != EEXIST) return errno_error();
    }
    return errno_error();
}

AtomicFile::AtomicFile(int dir_fd, std::string name, std::string temp, UniqueFd fd)
    : dir_fd_(dir_fd), name_(std::move(name)), temp_(std::move(temp)), fd_(std::move(fd)),
      buf_(kWriteBuffer) {}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : dir_fd_(o.dir_fd_), name_(std::move(o.name_)), temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)), buf_(std::move(o.buf_)), used_(o.used_), finished_(o.finished_),
      done_(o.done_) {
    o.done_ = true;
}

AtomicFile::~AtomicFile() {
    if (!done_) {
        fd_ = UniqueFd();
        ::unlinkat(dir_fd_, temp_.c_str(), 0);
    }
}

Outcome AtomicFile::flush() {
    if (auto r = write_all(fd_.get(), buf_.data(), used_); !r) return r;
    used_ = 0;
    return ok();
}

Outcome AtomicFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    if (used_ + size > buf_.size()) {
        if (auto r = flush(); !r) return r;
        if (size >= buf_.size()) return write_all(fd_.get(), p, size);  // large blocks go straight to the file
    }
    std::memcpy(buf_.data() + used_, p, size);
    used_ += size;
    return ok();
}

Outcome AtomicFile::finish() {
    if (finished_) return ok();
    if (auto r = flush(); !r) return r;
    if (::fdatasync(fd_.get()) != 0) return errno_error();
    if (::close(fd_.release()) != 0) return errno_error();
    finished_ = true;
    return ok();
}

Outcome AtomicFile::commit() {
    if (done_) return fail("file already renamed into place");
    if (auto r = finish(); !r) return r;
    if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return errno_error();
    done_ = true;
    return ok();
}

Outcome write_file_atomic(int dir_fd, const std::string& name, std::string_view bytes) {
    auto f = AtomicFile::create(dir_fd, name);
    if (!f) return std::move(f).take_error();
    if (auto r = f->write(bytes); !r) return r;
    return f->commit();
}

}  // namespace kv::fs
