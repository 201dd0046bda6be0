#include "commands/media_cmds.h"

#include "commands/page_paths.h"
#include "levelmic/level_mic.h"
#include "shell/app.h"

namespace kv::cmd {

proxy::EmitProgressFn proxy_progress_to_pages() {
    return [](double fraction) {
        std::string payload;
        json::append_double(payload, fraction);
        (void)shell::App::get().emit("proxy-progress", payload);  // a page that is gone misses it
    };
}

Answer ensure_proxy(Call& call) {
    const std::string dir = call.text("dir");
    const std::string screen = call.text("screen");
    const std::optional<std::string> camera = call.opt_text("camera");
    // The build writes proxy.json and the proxy files into the folder.
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    return proxy::ensure_proxy_job(proxy_progress_to_pages(), dir, screen, camera);
}

Answer level_mic(Call& call) {
    const std::string dir = call.text("dir");
    const std::string file = call.text("file");
    // The copy is written into the folder.
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    auto name = levelmic::level_mic_track(dir, file);
    if (!name) return std::move(name).take_error();
    return answer_text(*name);
}

}  // namespace kv::cmd
