// settings.json and the folders derived from the environment.
//
// On Linux the folders keep their meaning: APPDATA and USERPROFILE are honoured
// when set; otherwise settings.json lives in $XDG_CONFIG_HOME/Kestrelvane
// (default ~/.config) and the user profile folder is HOME.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "project/record.h"

namespace kv {

struct Settings {
    std::optional<std::string> projectsDir;  // null: the default folder
};
constexpr auto record_spec(const Settings*) {
    return json::record<Settings>("Settings", json::Rule::Required, json::field("projectsDir", &Settings::projectsDir));
}

// The user profile folder: USERPROFILE, else HOME, else ".".
std::filesystem::path user_profile_dir();

// APPDATA/Kestrelvane/settings.json; without APPDATA, USERPROFILE/AppData/Roaming/
// Kestrelvane/settings.json when USERPROFILE is set, else
// $XDG_CONFIG_HOME (or HOME/.config)/Kestrelvane/settings.json.
std::filesystem::path settings_path();

// Projects folder in use for given settings: projectsDir exactly as stored when
// set, else "Kestrelvane Projects" in the user profile folder.
std::filesystem::path projects_dir_for(const Settings& s);

// Reads settings.json. Never fails: any problem gives projectsDir null.
Settings load_settings();
// Parses the bytes of settings.json with the stored-record rules.
Result<Settings> parse_settings(std::string_view bytes);

// The file form: "{\n  \"projectsDir\": <string or null>\n}".
std::string settings_file_text(const Settings& s);

// The get_settings answer: {"projectsDir":"<folder in use>"}, compact.
std::string write_settings(const std::filesystem::path& projects_dir);

// Path text as the pages get it (invalid UTF-8 replaced by U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace kv
