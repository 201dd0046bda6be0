#include "commands/media_cmds.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/read_file.h"
#include "project/project.h"

#include "commands/page_paths.h"
#include "levelmic/level_mic.h"
#include "media/window_levels.h"
#include "shell/app.h"

namespace kv::cmd {

proxy::EmitProgressFn proxy_progress_to_pages() {
    return [](double fraction) {
        std::string payload;
        json::append_double(payload, fraction);
        (void)shell::App::get().emit("proxy-progress", payload);  // a page that is gone misses it
    };
}

void start_proxy_background_build(const std::string& dir) {
    auto text = read_whole_file(std::filesystem::path(dir) / "project.json");
    if (!text) return;
    auto project = project::parse_project(*text);
    if (!project) return;
    std::optional<proxy::ProxyClaim> claim = proxy::claim_proxy_build(dir);
    if (!claim) return;
    const fs::FolderId id = claim->id;
    const project::Media& m = project->media;
    try {
        std::thread(proxy::run_proxy_background_build, proxy_progress_to_pages(), std::move(*claim), m.screen,
                    m.camera, m.mic)
            .detach();
    } catch (const std::system_error& e) {
        proxy::end_proxy_build(id);
        std::fprintf(stderr, "[proxy] background build failed: %s\n", e.what());
    }
}

Answer ensure_proxy(Call& call) {
    const std::string dir = call.path("dir");
    const std::string screen = call.path("screen");
    const std::optional<std::string> camera = call.opt_path("camera");
    // The build writes proxy.json and the proxy files into the folder, from
    // recordings of the folder only.
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    if (!is_project_file_name(dir, screen)) return fail(outside_reads_text(screen));
    if (camera && !is_project_file_name(dir, *camera)) return fail(outside_reads_text(*camera));
    return proxy::ensure_proxy_job(proxy_progress_to_pages(), dir, screen, camera);
}

Answer level_mic(Call& call) {
    const std::string dir = call.path("dir");
    const std::string file = call.path("file");
    // The copy of a recording of the folder is written into the folder.
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    if (!is_project_file_name(dir, file)) return fail(outside_reads_text(file));
    auto name = levelmic::level_mic_track(dir, file);
    if (!name) return std::move(name).take_error();
    return answer_text(*name);
}

Answer audio_levels(Call& call) {
    const std::string dir = call.path("dir");
    const std::string file = call.path("file");
    // Only a file lying directly in a project folder is read.
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    if (!is_project_file_name(dir, file)) return fail(outside_reads_text(file));
    auto levels = media::window_levels((std::filesystem::path(dir) / file).string());
    if (!levels) return std::move(levels).take_error();
    const auto list = [](std::string& out, const std::vector<double>& v) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(',');
            json::append_double(out, v[i]);
        }
        out.push_back(']');
    };
    std::string out = "{\"rate\":";
    json::append_double(out, levels->rate);
    out += ",\"channels\":";
    json::append_double(out, levels->channels);
    out += ",\"peak\":";
    json::append_double(out, levels->peak);
    out += ",\"first\":";
    list(out, levels->first);
    out += ",\"folded\":";
    if (levels->channels > 1) list(out, levels->folded);
    else out += "null";
    out.push_back('}');
    return answer_json(std::move(out));
}

}  // namespace kv::cmd
