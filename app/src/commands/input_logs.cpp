#include "commands/input_logs.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "input/caret.h"

namespace kv::cmd {
namespace {

// What identifies one version of a file on disk.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileId& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileId> file_id(const std::filesystem::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

struct Entry {
    FileId id;
    std::shared_ptr<const project::InputLog> log;
};

struct Cache {
    std::mutex mu;
    std::map<std::pair<std::string, std::string>, Entry> entries;  // (folder text, file name)
};

Cache& cache()
{
    static Cache c;
    return c;
}

const std::shared_ptr<const project::InputLog>& empty_log()
{
    static const auto log = std::make_shared<const project::InputLog>(project::default_input_log());
    return log;
}

}  // namespace

std::shared_ptr<const project::InputLog> shared_input_log(const std::string& dir, const std::string& file)
{
    const std::filesystem::path path = std::filesystem::path(dir) / file;
    const std::optional<FileId> before = file_id(path);
    if (!before)
        return empty_log();
    auto key = std::make_pair(dir, file);
    {
        std::lock_guard lock(cache().mu);
        auto it = cache().entries.find(key);
        if (it != cache().entries.end() && it->second.id == *before)
            return it->second.log;
    }

    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        return empty_log();
    auto parsed = project::parse_input_log(bytes.view());
    if (!parsed)
        return empty_log();
    input::caret_follow_targets(*parsed);
    auto log = std::make_shared<const project::InputLog>(std::move(parsed).value());

    // Kept only when the file did not change while it was read.
    if (file_id(path) == before) {
        std::lock_guard lock(cache().mu);
        cache().entries[key] = Entry{*before, log};
    }
    return log;
}

}  // namespace kv::cmd
