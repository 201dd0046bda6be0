#include "state/settings.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "project/json.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !g_utf8_validate(v, -1, nullptr)) return std::nullopt;
    return std::string(v);
}

}  // namespace

fs::path user_profile_dir() {
    if (auto p = env_text("USERPROFILE")) return fs::path(*p);
    if (auto h = env_text("HOME"); h && !h->empty()) return fs::path(*h);
    return fs::path(".");
}

fs::path settings_path() {
    if (auto a = env_text("APPDATA")) return fs::path(*a) / "Kestrelvane/settings.json";
    if (auto p = env_text("USERPROFILE")) return fs::path(*p) / "AppData/Roaming" / "Kestrelvane/settings.json";
    if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty()) return fs::path(*x) / "Kestrelvane/settings.json";
    if (auto h = env_text("HOME"); h && !h->empty()) return fs::path(*h) / ".config" / "Kestrelvane/settings.json";
    return fs::path(".") / "AppData/Roaming" / "Kestrelvane/settings.json";
}

fs::path projects_dir_for(const Settings& s) {
    if (s.projectsDir) return fs::path(*s.projectsDir);
    return user_profile_dir() / "Kestrelvane Projects";
}

Result<Settings> parse_settings(std::string_view bytes) { return json::from_text<Settings>(bytes); }

Settings load_settings() {
    std::ifstream in(settings_path(), std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return {};
    auto parsed = parse_settings(bytes);
    return parsed ? std::move(parsed.value()) : Settings{};
}

std::string settings_file_text(const Settings& s) {
    std::string out = "{\n  \"projectsDir\": ";
    if (s.projectsDir)
        json::append_string(out, *s.projectsDir);
    else
        out += "null";
    out += "\n}";
    return out;
}

std::string path_text(const fs::path& p) {
    const std::string& raw = p.native();
    if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return raw;
    gchar* fixed = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

std::string write_settings(const fs::path& projects_dir) {
    std::string out = "{\"projectsDir\":";
    json::append_string(out, path_text(projects_dir));
    out += "}";
    return out;
}

}  // namespace kv
