#include "commands/projects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "commands/input_logs.h"
#include "commands/page_paths.h"
#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "state/app_state.h"
#include "windows/windows.h"

namespace fs = std::filesystem;

namespace kv::cmd {
namespace {

constexpr std::string_view kSuffix = ".kestrelvane";

// ---- names ----

// Decodes one code point at s[i] (valid UTF-8 assumed, as JSON texts are).
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return len = 1, c;
    if ((c >> 5) == 6 && i + 1 < s.size()) return len = 2, ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    if ((c >> 4) == 14 && i + 2 < s.size())
        return len = 3, ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    if ((c >> 3) == 30 && i + 3 < s.size())
        return len = 4, ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    return len = 1, 0xFFFD;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_white_space(const std::string& s) {
    std::size_t start = 0, len = 0;
    while (start < s.size() && is_white_space(code_point_at(s, start, len))) start += len;
    std::size_t end = s.size();
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        if (!is_white_space(code_point_at(s, back, len))) break;
        end = back;
    }
    return s.substr(start, end - start);
}

std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

struct Entry {
    std::string dir, name;
    std::uint64_t modified;
};

}  // namespace

std::string clean_project_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0, len = 0; i < name.size(); i += len) {
        const char32_t c = code_point_at(name, i, len);
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control || c == '/' || c == ':' || c == '\\')
            out += '-';
        else
            out.append(name.substr(i, len));
    }
    out = trim_white_space(out);
    out.erase(0, out.find_first_not_of('.') == std::string::npos ? out.size() : out.find_first_not_of('.'));
    return trim_white_space(out);
}

Outcome write_project_json(const fs::path& dir, const project::Project& p) {
    auto text = project::write_project_file(p);
    if (!text) return std::move(text).take_error();
    return write_file_atomic(dir / "project.json", *text);
}

Answer load_project(Call& call) {
    const std::string dir = call.path("dir");
    // A page that has no use for the input log says so: a long take's log is
    // a hundred megabytes of answer for the page to receive and parse.
    const bool with_input = call.opt_bool("withInput").value_or(true);
    auto bytes = read_whole_file(fs::path(dir) / "project.json");
    if (!bytes) return fail("cannot read project: " + bytes.error());
    remove_stale_temp_siblings(fs::path(dir) / "project.json");
    auto project = project::parse_project(*bytes);
    if (!project) return fail("invalid project: " + project.error());
    std::string out = "{\"project\":";
    project::write_project(*project, out);
    out += ",\"input\":";
    if (with_input)
        project::write_input_log(*shared_input_log(dir, project->media.input), out);
    else
        out += "null";
    out += ",\"dir\":";
    json::append_string(out, dir);
    out += '}';
    return out;
}

Answer save_project(Call& call) {
    const std::string dir = call.path("dir");
    const project::Project p = call.record("project", project::read_project_value);
    if (!is_project_folder(dir)) return fail(kBadProjectPath);
    remove_stale_temp_siblings(fs::path(dir) / "project.json");
    if (auto r = write_project_json(dir, p); !r) return std::move(r).take_error();
    return answer_null();
}

Answer rename_project(Call& call) {
    const std::string dir = call.path("dir");
    const std::string raw_name = call.text("name");
    const std::string name = clean_project_name(raw_name);
    if (name.empty()) return fail("Name can't be empty");
    const std::string trimmed = without_trailing_separators(dir);
    const fs::path parent = fs::path(trimmed).parent_path();
    if (trimmed.empty() || trimmed == "/" || !is_project_folder(dir)) return fail(kBadProjectPath);
    const fs::path target = parent / (name + std::string(kSuffix));
    if (target.string() != dir) {
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0)
            return fail("A project named \xE2\x80\x9C" + name + "\xE2\x80\x9D already exists");
        if (::rename(dir.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    }
    auto bytes = read_whole_file(target / "project.json");
    if (!bytes) return std::move(bytes).take_error();
    auto project = project::parse_project(*bytes);
    if (!project) return std::move(project).take_error();
    project->name = name;
    if (auto r = write_project_json(target, *project); !r) return std::move(r).take_error();
    win::note_editor_moved(call.window_label(), path_text(target));
    return answer_text(path_text(target));
}

Answer recent_projects(Call&) {
    const fs::path root = app_state().current_projects_dir();
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const std::string file = path.filename().string();
        const std::size_t dot = file.rfind('.');
        if (dot == std::string::npos || dot == 0 || file.compare(dot, std::string::npos, kSuffix) != 0) continue;
        struct stat st;
        if (::stat((path / "project.json").c_str(), &st) != 0) continue;
        if (::lstat(path.c_str(), &st) != 0) continue;
        const std::uint64_t modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
        entries.push_back({path_text(root / file), path_text(file.substr(0, dot)), modified});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::string out = "[";
    for (const Entry& e : entries) {
        if (out.size() > 1) out += ',';
        out += "{\"dir\":";
        json::append_string(out, e.dir);
        out += ",\"name\":";
        json::append_string(out, e.name);
        out += ",\"modified\":" + std::to_string(e.modified) + "}";
    }
    out += ']';
    return out;
}

}  // namespace kv::cmd
