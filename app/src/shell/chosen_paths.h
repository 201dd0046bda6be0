// Paths the user picked in a file dialog during this run. Commands that write,
// move or delete files accept such paths besides the project folders.
#pragma once

#include <string>

namespace kv::shell {

// The dialog a path was picked in.
enum class ChosenIn { OpenDialog, SaveDialog, FolderDialog };

void remember_chosen_path(const std::string& path, ChosenIn dialog);
// True when `path` (or, for a chosen folder, a path directly inside it when
// `inside_folder` is set) was picked in any dialog.
bool user_chose_path(const std::string& path, bool inside_folder = false);
// True when exactly `path` was picked in that kind of dialog.
bool user_chose_path_in(const std::string& path, ChosenIn dialog);

}  // namespace kv::shell
