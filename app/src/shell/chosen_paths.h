// Paths the user picked in a file dialog during this run. Commands that write,
// move or delete files accept such paths besides the project folders.
#pragma once

#include <string>

namespace kv::shell {

void remember_chosen_path(const std::string& path);
// True when `path` (or, for a chosen folder, a path directly inside it when
// `inside_folder` is set) was picked in a dialog.
bool user_chose_path(const std::string& path, bool inside_folder = false);

}  // namespace kv::shell
