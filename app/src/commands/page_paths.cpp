#include "commands/page_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "project/project.h"
#include "shell/chosen_paths.h"
#include "state/app_state.h"

namespace fs = std::filesystem;

namespace kv::cmd {
namespace {

constexpr std::string_view kSuffix = ".kestrelvane";
constexpr std::string_view kExportTemp = ".kv-tmp-";

fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
    return ec ? fs::path(path).lexically_normal() : p;
}

bool named_as_project(const fs::path& dir) {
    const std::string name = dir.filename().string();
    return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

bool inside(const fs::path& p, const fs::path& folder) {
    auto pi = p.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return pi != p.end();
}

bool is_test_export_path(const fs::path& p) {
    const char* v = std::getenv("KESTRELVANE_TEST_EXPORT_PATH");
    return v && *v && resolved(v) == p;
}

// The export's temporary file "<stem>.kv-tmp-<digits>.mp4" belongs to the
// target "<stem>.mp4" beside it.
std::optional<fs::path> export_target_of(const fs::path& p) {
    const std::string name = p.filename().string();
    if (!name.ends_with(".mp4")) return std::nullopt;
    const std::size_t at = name.rfind(kExportTemp);
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::string digits = name.substr(at + kExportTemp.size(), name.size() - 4 - at - kExportTemp.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return p.parent_path() / (name.substr(0, at) + ".mp4");
}

// Picked by the user as a place to write: in a save dialog, or a folder
// picked in the folder dialog and what lies directly inside it. A file picked
// in an open dialog is only to be read.
bool chosen(const fs::path& p) {
    using shell::ChosenIn;
    return shell::user_chose_path_in(p.string(), ChosenIn::SaveDialog) ||
           shell::user_chose_path_in(p.string(), ChosenIn::FolderDialog) ||
           shell::user_chose_path_in(p.parent_path().string(), ChosenIn::FolderDialog) || is_test_export_path(p);
}

bool saved_to(const fs::path& p) {
    return shell::user_chose_path_in(p.string(), shell::ChosenIn::SaveDialog) || is_test_export_path(p);
}

// The projects folder widens where pages may act only when it is the default
// folder or the user picked it in the folder dialog: a page that merely set it
// (to "/", say) gains nothing.
bool projects_folder_in_scope(const fs::path& folder) {
    return folder == resolved(projects_dir_for(Settings{}).string()) ||
           shell::user_chose_path_in(folder.string(), shell::ChosenIn::FolderDialog);
}

}  // namespace

std::string outside_projects_text(const std::string& path) {
    return "Not a place Kestrelvane may change: " + path;
}

std::string outside_reads_text(const std::string& path) {
    return "Not a file Kestrelvane may read: " + path;
}

bool is_project_folder(const std::string& dir) {
    return !dir.empty() && named_as_project(resolved(dir));
}

bool is_project_file_name(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return !dir.empty() && named_as_project(resolved((fs::path(dir) / name).string()).parent_path());
}

bool page_may_change_file(const std::string& path) {
    if (path.empty()) return false;
    const fs::path p = resolved(path);
    if (named_as_project(p.parent_path())) return true;
    const fs::path projects = resolved(app_state().current_projects_dir().string());
    if (projects_folder_in_scope(projects) && inside(p, projects)) return true;
    if (chosen(p)) return true;
    if (auto target = export_target_of(p)) return chosen(*target);
    return false;
}

bool page_may_read_file(const std::string& path) {
    return page_may_change_file(path) ||
           (!path.empty() && shell::user_chose_path_in(resolved(path).string(), shell::ChosenIn::OpenDialog));
}

bool page_may_write_export(const std::string& path) {
    if (path.empty()) return false;
    const fs::path p = resolved(path);
    if (saved_to(p)) return true;
    if (auto target = export_target_of(p)) return saved_to(*target);
    return false;
}

bool is_project_recording(const std::string& path) {
    const fs::path p = resolved(path);
    const fs::path dir = p.parent_path();
    if (!named_as_project(dir)) return false;
    const std::string name = p.filename().string();
    if (name == "project.json") return true;
    std::ifstream in(dir / "project.json", std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    auto project = project::parse_project(text.str());
    if (!project) return false;
    const project::Media& m = project->media;
    return name == m.screen || name == m.input || (m.camera && name == *m.camera) ||
           (m.mic && name == *m.mic);
}

}  // namespace kv::cmd
