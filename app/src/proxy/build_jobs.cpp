#include "proxy/build_jobs.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "fs/project_dir.h"
#include "levelmic/level_mic.h"
#include "project/json.h"
#include "proxy/proxy_files.h"
#include "proxy/stream_builder.h"

namespace kv::proxy {
namespace {

constexpr auto kClaimPoll = std::chrono::milliseconds(120);
constexpr double kScreenShareWithCamera = 0.7;

struct BuildTable {
    std::mutex lock;
    std::unordered_map<fs::FolderId, double, fs::FolderIdHash> progress;  // guarded by lock
};

BuildTable& table() {
    static BuildTable t;
    return t;
}

// Progress of one build_proxies call, shared by its two streams.
struct ProgressContext {
    const EmitProgressFn& emit;
    std::optional<fs::FolderId> folder;  // the build table's entry, when there is one
    double last = -1.0;  // last fraction emitted

    void report(double x) {
        {
            BuildTable& t = table();
            std::lock_guard guard(t.lock);
            if (auto it = folder ? t.progress.find(*folder) : t.progress.end(); it != t.progress.end())
                it->second = x;
        }
        if (x >= 1.0 || x - last >= 0.01) {
            last = x;
            if (emit) emit(x);
        }
    }
};

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// A path the reader can open that follows the folder through its descriptor.
std::string source_path(const fs::ProjectDir& dir, const std::string& name) {
    return name.starts_with('/') ? name : dir.fd_path(name);
}

std::optional<ProxyMeta> reusable(const fs::ProjectDir& dir, const std::string& screen,
                                  const std::optional<std::string>& camera) {
    auto text = dir.read_file("proxy.json");
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    const json::Value* version = parsed->find("version");
    if (!version || version->kind() != json::Value::Kind::U64 || version->as_u64() != kProxyVersion)
        return std::nullopt;
    const auto meta_time = dir.mtime("proxy.json");
    const auto screen_time = dir.mtime(screen);
    if (!meta_time || !screen_time || *meta_time < *screen_time) return std::nullopt;
    if (camera) {
        const auto camera_time = dir.mtime(*camera);
        if (!camera_time || *meta_time < *camera_time) return std::nullopt;
    }
    // The screen pair must be there and belong together (a build killed
    // between its two renames leaves a pair that must be built again).
    if (!proxy_pair_intact(dir.fd(), "screen")) return std::nullopt;
    return ProxyMeta{kProxyVersion, read_proxy_stream_meta(*parsed, "screen"),
                     read_proxy_stream_meta(*parsed, "camera")};
}

double recording_length_ms(const fs::ProjectDir& dir) {
    auto text = dir.read_file("project.json");
    if (!text) return 0;
    auto parsed = json::parse(*text);
    if (!parsed) return 0;
    const json::Value* media = parsed->find("media");
    const json::Value* ms = media ? media->find("durationMs") : nullptr;
    return ms && ms->is_number() ? ms->number() : 0;
}

Result<ProxyMeta> build_in(const EmitProgressFn& emit, const fs::ProjectDir& dir,
                           const std::string& folder, const std::string& screen,
                           const std::optional<std::string>& camera_in) {
    // An empty camera name (a project without camera) is no camera.
    const std::optional<std::string> camera =
        camera_in && !camera_in->empty() ? camera_in : std::nullopt;
    ProgressContext ctx{emit, fs::folder_id(dir.fd())};
    if (auto reuse = reusable(dir, screen, camera)) return *reuse;

    const ProxySizes sizes = proxy_sizes_for(recording_length_ms(dir));
    StreamBuildParams screen_params;
    screen_params.width = sizes.screen_width;
    screen_params.quality = sizes.screen_quality;
    const double screen_share = camera ? kScreenShareWithCamera : 1.0;
    auto screen_meta = build_proxy_stream(
        source_path(dir, screen), join(folder, screen),
        {dir.fd(), proxy_stream_name("screen"), proxy_index_name("screen")}, screen_params,
        [&](double x) { ctx.report(x * screen_share); });
    if (!screen_meta) return std::move(screen_meta).take_error();

    ProxyMeta meta{kProxyVersion, *screen_meta, std::nullopt};
    if (camera) {
        StreamBuildParams camera_params;
        camera_params.width = sizes.camera_width;
        camera_params.quality = sizes.camera_quality;
        auto camera_meta = build_proxy_stream(
            source_path(dir, *camera), join(folder, *camera),
            {dir.fd(), proxy_stream_name("camera"), proxy_index_name("camera")}, camera_params,
            [&](double x) { ctx.report(kScreenShareWithCamera + x * (1.0 - kScreenShareWithCamera)); });
        if (camera_meta) meta.camera = *camera_meta;
    }
    if (auto r = fs::write_file_atomic(dir.fd(), "proxy.json", write_proxy_meta(meta)); !r)
        return std::move(r).take_error();
    ctx.report(1.0);
    return meta;
}

}  // namespace

bool begin_proxy_build(const fs::FolderId& folder) {
    BuildTable& t = table();
    std::lock_guard guard(t.lock);
    return t.progress.emplace(folder, 0.0).second;
}

void end_proxy_build(const fs::FolderId& folder) {
    BuildTable& t = table();
    std::lock_guard guard(t.lock);
    t.progress.erase(folder);
}

std::optional<double> proxy_build_progress(const fs::FolderId& folder) {
    BuildTable& t = table();
    std::lock_guard guard(t.lock);
    if (auto it = t.progress.find(folder); it != t.progress.end()) return it->second;
    return std::nullopt;
}

ProxySizes proxy_sizes_for(double duration_ms) {
    const double s = duration_ms / 1000;
    if (s <= 240) return {1280, 62, 480, 60};
    if (s <= 480) return {1120, 56, 440, 54};
    return {960, 50, 400, 50};
}

Result<ProxyMeta> build_proxies(const EmitProgressFn& emit, const fs::ProjectDir& dir,
                                const std::string& folder, const std::string& screen,
                                const std::optional<std::string>& camera) {
    evict_proxy_files(dir.fd());
    auto result = build_in(emit, dir, folder, screen, camera);
    evict_proxy_files(dir.fd());
    return result;
}

Result<ProxyMeta> build_proxies(const EmitProgressFn& emit, const std::string& folder,
                                const std::string& screen,
                                const std::optional<std::string>& camera) {
    auto dir = fs::ProjectDir::open(folder);
    if (!dir) return std::move(dir).take_error();
    return build_proxies(emit, *dir, folder, screen, camera);
}

Result<std::string> ensure_proxy_job(const EmitProgressFn& emit, const std::string& dir,
                                     const std::string& screen,
                                     const std::optional<std::string>& camera) {
    auto folder = fs::ProjectDir::open(dir);
    if (!folder) return std::move(folder).take_error();
    const std::optional<fs::FolderId> id = fs::folder_id(folder->fd());
    if (!id) return fail("cannot read the project folder");
    while (!begin_proxy_build(*id)) {
        if (auto running = proxy_build_progress(*id); running && emit) emit(*running);
        std::this_thread::sleep_for(kClaimPoll);
    }
    auto meta = build_proxies(emit, *folder, dir, screen, camera);
    end_proxy_build(*id);
    if (!meta) return std::move(meta).take_error();
    return write_proxy_meta(*meta);
}

std::optional<ProxyClaim> claim_proxy_build(const std::string& folder) {
    auto dir = fs::ProjectDir::open(folder);
    if (!dir) return std::nullopt;
    const std::optional<fs::FolderId> id = fs::folder_id(dir->fd());
    if (!id || !begin_proxy_build(*id)) return std::nullopt;
    return ProxyClaim{std::move(*dir), *id};
}

void run_proxy_background_build(EmitProgressFn emit, ProxyClaim claim, std::string screen,
                                std::optional<std::string> camera,
                                std::optional<std::string> mic) {
    const fs::ProjectDir& dir = claim.dir;
    Result<ProxyMeta> meta = build_proxies(emit, dir, dir.path(), screen, camera);
    end_proxy_build(claim.id);
    if (!meta) std::fprintf(stderr, "[proxy] background build failed: %s\n", meta.error().c_str());
    if (mic && !mic->empty()) (void)levelmic::level_mic_track(dir, *mic);
}

}  // namespace kv::proxy
