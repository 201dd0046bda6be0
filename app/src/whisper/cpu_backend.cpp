#include "whisper/cpu_backend.h"

#include <dlfcn.h>
#include <ggml-backend.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kv::whisper {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "libggml-cpu-";
constexpr std::string_view kSuffix = ".so";

// The module's rating of this processor, asked through its own feature check
// (built without any instruction-set flags); 0 when it cannot run here or is
// not a CPU back-end at all, -1 when it does not load.
int rate(const stdfs::path& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return -1;
    using ScoreFn = int (*)();
    auto* score = reinterpret_cast<ScoreFn>(::dlsym(handle, "ggml_backend_score"));
    const bool is_backend = ::dlsym(handle, "ggml_backend_init") != nullptr;
    const int s = score && is_backend ? score() : 0;
    ::dlclose(handle);
    return s;
}

}  // namespace

stdfs::path cpu_backend_dir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) != 0 && info.dli_fname &&
        stdfs::path(info.dli_fname).is_absolute())
        return stdfs::path(info.dli_fname).parent_path();
    // ggml is part of the program itself: the program's own folder.
    std::error_code ec;
    return stdfs::read_symlink("/proc/self/exe", ec).parent_path();
}

Result<CpuBackend> best_cpu_backend(const stdfs::path& dir, std::optional<std::string_view> only) {
    std::optional<CpuBackend> best;
    bool any = false;
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() <= kPrefix.size() + kSuffix.size())
            continue;
        const std::string variant = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        std::error_code type_ec;
        if ((only && variant != *only) || !it->is_regular_file(type_ec)) continue;
        any = true;
        const int score = rate(it->path());
        if (score > 0 && (!best || score > best->score)) best = CpuBackend{it->path(), variant, score};
    }
    if (best) return *best;
    const std::string which = only ? "libggml-cpu-" + std::string(*only) + ".so" : "libggml-cpu-*.so";
    if (!any)
        return fail("transcription is not available: the speech engine's processor module (" + which +
                    ") is missing from " + dir.string());
    return fail("transcription is not available: no speech engine module in " + dir.string() +
                " runs on this processor");
}

Result<std::string> ensure_cpu_backend() {
    static std::mutex lock;
    static std::optional<std::string> loaded;
    std::lock_guard guard(lock);
    if (loaded) return *loaded;
    std::optional<std::string> only;
    if (const char* v = std::getenv("KV_TEST_WHISPER_CPU"); v && *v) only = v;
    auto best = best_cpu_backend(cpu_backend_dir(), only);
    if (!best) return std::move(best).take_error();
    if (!ggml_backend_load(best->path.c_str()))
        return fail("transcription is not available: " + best->path.string() + " could not be loaded");
    loaded = best->variant;
    return *loaded;
}

}  // namespace kv::whisper
