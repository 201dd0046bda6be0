#include "whisper/models.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "project/json.h"
#include "whisper/download.h"

namespace kv::whisper {

namespace stdfs = std::filesystem;

namespace {

constexpr ModelEntry kCatalogue[] = {
    {"tiny.en", "ggml-tiny.en.bin", 77'704'715},
    {"base.en", "ggml-base.en.bin", 147'964'211},
    {"small.en", "ggml-small.en.bin", 487'614'201},
    {"base", "ggml-base.bin", 147'951'465},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", 574'041'195},
};

constexpr std::string_view kIdentifier = "app.kestrelvane";

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

bool something_at(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}

// One lock per model file, so that a second request for a model that is being
// fetched waits for the first instead of writing the same partial file.
std::mutex& fetch_lock(const stdfs::path& model) {
    static std::mutex table_lock;
    static std::map<stdfs::path, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(table_lock);
    auto& slot = locks[model];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// A model of the earlier edition: hard-linked into place, else copied (through
// the partial file, so a half-made copy is never taken for a model). Silent.
bool take_from_earlier_edition(const ModelEntry& model, const stdfs::path& path, const ModelSource& source) {
    const auto home = env_text("HOME");
    if (!home || utf8_lossy(*home) != *home) return false;
    const stdfs::path earlier =
        stdfs::path(*home) / "Library/Application Support" / source.earlierIdentifier / "models" / model.file;
    std::error_code ec;
    const auto size = stdfs::file_size(earlier, ec);
    if (ec || !plausible_size(model, size)) return false;  // absent, or not a whole model
    if (::link(earlier.c_str(), path.c_str()) == 0) return true;
    const stdfs::path part = partial_path(path);
    if (stdfs::copy_file(earlier, part, stdfs::copy_options::overwrite_existing, ec)) stdfs::rename(part, path, ec);
    if (ec) {
        stdfs::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace

std::span<const ModelEntry> model_catalogue() { return kCatalogue; }

const ModelEntry* find_model(std::string_view id) {
    for (const ModelEntry& m : kCatalogue)
        if (m.id == id) return &m;
    return nullptr;
}

bool english_only(std::string_view id) { return id.ends_with(".en"); }

std::uint64_t size_margin(const ModelEntry& model) { return std::max<std::uint64_t>(model.sizeBytes / 100, 4096); }

bool plausible_size(const ModelEntry& model, std::uint64_t bytes) {
    const std::uint64_t margin = size_margin(model);
    return bytes + margin >= model.sizeBytes && bytes <= model.sizeBytes + margin;
}

Result<stdfs::path> app_data_dir() {
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && stdfs::path(*xdg).is_absolute())
        return stdfs::path(*xdg) / kIdentifier;
    if (auto home = env_text("HOME")) return stdfs::path(*home) / ".local/share" / kIdentifier;
    return fail("the application data folder is unknown: HOME is not set");
}

Result<stdfs::path> models_dir(std::string_view file) {
    auto base = app_data_dir();
    if (!base) return std::move(base).take_error();
    const stdfs::path dir = *base / "models";
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec));
    return dir / file;
}

stdfs::path partial_path(const stdfs::path& model) {
    stdfs::path p = model;
    p.replace_extension("part");
    return p;
}

std::string write_model_list() {
    std::string out = "[";
    for (const ModelEntry& m : kCatalogue) {
        if (out.size() > 1) out += ',';
        auto path = models_dir(m.file);
        out += "{\"id\":";
        json::append_string(out, m.id);
        out += ",\"downloaded\":";
        out += path && something_at(*path) ? "true" : "false";
        out += ",\"sizeBytes\":" + std::to_string(m.sizeBytes) + "}";
    }
    out += ']';
    return out;
}

Result<stdfs::path> ensure_model(std::string_view id, const ModelSource& source, const DownloadProgressFn& progress) {
    const ModelEntry* model = find_model(id);
    if (!model) return fail("unknown model " + std::string(id));
    return ensure_model(*model, source, progress);
}

Result<stdfs::path> ensure_model(const ModelEntry& model, const ModelSource& source,
                                 const DownloadProgressFn& progress) {
    auto path = models_dir(model.file);
    if (!path) return path;
    if (something_at(*path)) return path;
    std::lock_guard fetching(fetch_lock(*path));
    if (something_at(*path)) return path;  // fetched meanwhile by another request
    if (take_from_earlier_edition(model, *path, source)) return path;
    return download_model(model, *path, source, progress);
}

}  // namespace kv::whisper
