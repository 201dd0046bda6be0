// Opening the desktop's own privacy settings for a permission.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command.h"

namespace kv::cmd {

// The settings panel for a permission kind ("camera", "microphone"; anything
// else gets the general privacy panel) as the command line of GNOME Settings.
std::vector<std::string> privacy_settings_command(std::string_view kind);

// Starts GNOME Settings on that panel when it is installed, without waiting;
// otherwise does nothing. Always answers null.
Answer open_privacy_pane(Call& call);

}  // namespace kv::cmd
