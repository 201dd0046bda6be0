// Paths the user picked in a file dialog during this run. Commands that read,
// write, move or delete files accept such paths besides the project folders.
// Each kind of dialog keeps its latest picks only (kChosenPerDialog of them),
// so that a long session does not gather them without end.
#pragma once

#include <cstddef>
#include <string>

namespace kv::shell {

// The dialog a path was picked in.
enum class ChosenIn { OpenDialog, SaveDialog, FolderDialog };

inline constexpr std::size_t kChosenPerDialog = 64;

// Remembers `path` (links and ".." resolved) as picked in that dialog; a path
// picked again counts as the latest pick.
void remember_chosen_path(const std::string& path, ChosenIn dialog);
// True when exactly `path` was picked in that kind of dialog.
bool user_chose_path_in(const std::string& path, ChosenIn dialog);

}  // namespace kv::shell
