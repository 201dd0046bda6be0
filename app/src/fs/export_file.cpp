#include "fs/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <utility>

#include "common/atomic_file.h"
#include "common/os_error.h"

namespace kv {
namespace {

namespace stdfs = std::filesystem;

// Marks an export's temporary file: "<target name>.kv-export-<pid>-<n>".
constexpr std::string_view kTempMarker = ".kv-export-";

// The file that writing to `target` would change: links in its name followed.
stdfs::path resolved_target(const stdfs::path& target) {
    std::error_code ec;
    stdfs::path p = stdfs::weakly_canonical(target, ec);
    return ec ? target : p;
}

void sync_folder(const stdfs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);  // not every file system syncs folders; the rename is done either way
    ::close(fd);
}

}  // namespace

Result<ExportFile> ExportFile::create(const std::string& target) {
    const stdfs::path real = resolved_target(target);
    struct stat st {};
    const bool exists = ::stat(real.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    // Temporary files that exports of ended processes left in the folder (a
    // killed export leaves all it wrote), and the plain ones
    // ("<name>.tmp-<pid>-<n>") that ended writers left beside this target.
    remove_stale_temps(real.parent_path(), kTempMarker);
    remove_stale_temp_siblings(real);
    const stdfs::path temp = temp_sibling(real, kTempMarker);
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    // A replaced file keeps its permissions.
    if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
    return ExportFile(fd, temp.string(), real.string());
}

ExportFile::ExportFile(ExportFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), temp_(std::move(o.temp_)), target_(std::move(o.target_)) {
    o.temp_.clear();
}

ExportFile& ExportFile::operator=(ExportFile&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::exchange(o.fd_, -1);
        temp_ = std::move(o.temp_);
        target_ = std::move(o.target_);
        o.temp_.clear();
    }
    return *this;
}

ExportFile::~ExportFile() { discard(); }

void ExportFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

Outcome ExportFile::write_at(std::string_view bytes, std::uint64_t position) {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    if (position > static_cast<std::uint64_t>(LLONG_MAX) ||
        bytes.size() > static_cast<std::uint64_t>(LLONG_MAX) - position)
        return fail(os_error_text(EINVAL));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) return fail("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Outcome ExportFile::commit() {
    if (fd_ < 0) return fail(os_error_text(EBADF));
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    // close() reports what a network or quota-limited file system kept back.
    if (::close(std::exchange(fd_, -1)) != 0 && !error) error = errno;
    if (!error && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) {
        discard();
        return fail(os_error_text(error));
    }
    temp_.clear();
    sync_folder(stdfs::path(target_).parent_path());
    return ok();
}

}  // namespace kv
