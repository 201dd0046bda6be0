// Settings commands: the projects folder in use and settings.json.
#pragma once

#include "dispatch/command.h"

namespace kv::cmd {

Answer get_settings(Call& call);
Answer set_projects_dir(Call& call);
Answer projects_dir(Call& call);

}  // namespace kv::cmd
