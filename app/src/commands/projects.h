// Project commands: open, store, rename and list projects.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "dispatch/command.h"
#include "project/project.h"

namespace kv::cmd {

// {dir, withInput (optional, default true)}: {project, input, dir}, with
// input null (and the log not read) when withInput is false.
Answer load_project(Call& call);
Answer save_project(Call& call);
Answer rename_project(Call& call);
Answer recent_projects(Call& call);

// Writes project.json into the folder (two-space indented; written under a
// temporary name and renamed into place). Refuses a project holding a number
// that is not finite. Errors: the system's message; the folder is not made.
// Used by save_project, rename_project and when a recording stops.
Outcome write_project_json(const std::filesystem::path& dir, const project::Project& p);

// The project name cleaned for a folder name: "/", ":", "\" and control
// characters become "-", white space is trimmed, leading dots removed.
std::string clean_project_name(std::string_view name);

}  // namespace kv::cmd
