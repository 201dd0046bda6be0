// An export being written: the bytes go to a temporary sibling of the target,
// at the offsets the page names, and replace the target only when the export
// ends well. A failed or abandoned export leaves the target as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv {

class ExportFile {
public:
    // Creates the temporary sibling of `target` ("<name>.kv-export-<pid>-<n>";
    // links in the target's name are followed, so the file they name is the
    // one replaced), after removing from its folder the temporary files that
    // exports of ended processes left there. Error: the system's message; a
    // target that is a folder answers EISDIR's.
    static Result<ExportFile> create(const std::string& target);
    ExportFile(ExportFile&& o) noexcept;
    ExportFile& operator=(ExportFile&& o) noexcept;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    // Not committed: closes and removes the temporary file.
    ~ExportFile();

    // Writes all of `bytes` at `position`, retrying partial and interrupted
    // writes; the file grows as needed. Error: the system's message, or
    // "failed to write whole buffer" when a write stops making progress.
    Outcome write_at(std::string_view bytes, std::uint64_t position);

    // Flushes the data to disk, closes the file and renames it over the
    // target. On failure the temporary file is removed and the target is
    // untouched. Either way the export is over.
    Outcome commit();

    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }

private:
    ExportFile(int fd, std::string temp, std::string target) : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
    void discard();

    int fd_ = -1;
    std::string temp_;
    std::string target_;
};

}  // namespace kv
