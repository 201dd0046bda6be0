#include "commands/settings_cmds.h"

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace kv::cmd {

Answer get_settings(Call&) { return answer_json(write_settings(app_state().current_projects_dir())); }

Answer projects_dir(Call&) { return answer_text(path_text(app_state().current_projects_dir())); }

Answer set_projects_dir(Call& call) {
    std::optional<std::string> path = call.opt_path("path");
    AppState& state = app_state();
    std::string write_error;
    state.settings.with([&](Settings& s) {
        s.projectsDir = path && !path->empty() ? path : std::nullopt;
        fs::path file = settings_path();
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        auto written = write_file_atomic(file, settings_file_text(s));
        if (!written) write_error = written.error();
    });
    fs::path dir = state.current_projects_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec));
    // The folder is in use from now on; a settings file that could not be
    // written would silently lose the choice at the next start, so say so.
    if (!write_error.empty()) return fail("cannot save settings: " + write_error);
    return answer_text(path_text(dir));
}

}  // namespace kv::cmd
