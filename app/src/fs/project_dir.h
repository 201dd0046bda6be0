// File access inside one project folder, through a descriptor of the folder
// opened once: work that runs for a while (proxy builds, levelling) keeps
// acting on the same folder when the project is renamed meanwhile.
//
// Files are replaced atomically: AtomicFile writes a temporary sibling and
// renames it over the target only when everything was written, so readers
// never see a half-written file and a failure leaves the old file intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::fs {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A folder as the file system knows it: every spelling of one folder (extra
// "/./" segments, trailing separators, links) gives the same identity.
struct FolderId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const { return std::size_t(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev); }
};
// The identity of the folder at `path` / open as `dir_fd`; nullopt when it
// cannot be read or is no folder.
std::optional<FolderId> folder_id(const std::string& path);
std::optional<FolderId> folder_id(int dir_fd);

// Last-write time in nanoseconds since 1970.
using MTime = std::int64_t;

class ProjectDir {
public:
    // Opens the folder. Error: the system's message.
    static Result<ProjectDir> open(const std::string& path);

    const std::string& path() const { return path_; }  // as given when opened
    int fd() const { return fd_.get(); }

    // A path to a file of the folder that resolves through the descriptor,
    // wherever the folder has moved since it was opened. For libraries that
    // only take paths.
    std::string fd_path(std::string_view name) const;

    Result<std::string> read_file(std::string_view name) const;
    Result<UniqueFd> open_read(std::string_view name) const;
    std::optional<MTime> mtime(std::string_view name) const;  // nullopt when it cannot be read
    bool exists(std::string_view name) const;

private:
    ProjectDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    UniqueFd fd_;
};

// A file being written under a temporary name in a folder; commit() renames it
// to its target name. Dropped without commit, the temporary file is removed.
class AtomicFile {
public:
    // Creates the temporary sibling of `name` in the folder `dir_fd`. The
    // descriptor must outlive the AtomicFile. Error: the system's message.
    static Result<AtomicFile> create(int dir_fd, std::string name);
    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    // Buffered write. Error: the system's message.
    Outcome write(const void* data, std::size_t size);
    Outcome write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Flushes, syncs the data to disk and closes the file, without renaming.
    // Lets two files be renamed into place right after each other.
    Outcome finish();
    // finish() when not done yet, then renames the file over its target.
    Outcome commit();

    const std::string& temp_name() const { return temp_; }

private:
    AtomicFile(int dir_fd, std::string name, std::string temp, UniqueFd fd);
    Outcome flush();

    int dir_fd_;
    std::string name_;
    std::string temp_;
    UniqueFd fd_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    bool finished_ = false;
    bool done_ = false;  // renamed into place (or moved from)
};

// Writes the whole of `bytes` to `name` in the folder, atomically.
Outcome write_file_atomic(int dir_fd, const std::string& name, std::string_view bytes);

}  // namespace kv::fs
