// Showing a file in the desktop's file manager.
#pragma once

#include <string>

namespace kv::shell {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the
// item selected in its folder; without that service, opens the folder itself.
// Never fails; blocks up to 3 s for the file manager's answer.
void reveal_in_file_manager(const std::string& path);

}  // namespace kv::shell
