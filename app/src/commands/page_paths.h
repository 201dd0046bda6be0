// Where page commands may read, write, move or delete. Pages act inside
// project folders, the projects folder, and files the user chose in a dialog
// (one picked in an open dialog only to be read);
// a path from a page that points anywhere else is refused, so that a page
// cannot be made to read or damage files it never showed the user.
#pragma once

#include <filesystem>
#include <string>

namespace kv::cmd {

inline constexpr const char* kBadProjectPath = "Bad project path";

// The text of a refused path: one to change, one to read.
std::string outside_projects_text(const std::string& path);
std::string outside_reads_text(const std::string& path);

// True when `dir` names a project folder: after resolving links and "..", its
// last component is a name followed by ".kestrelvane".
bool is_project_folder(const std::string& dir);

// True when a page may create, replace or delete the file at `path`: it lies
// directly inside a project folder, or anywhere inside the projects folder in
// use when that is the default folder or one the user chose in the folder
// dialog, or the user chose it in a save dialog (or its folder in the folder
// dialog), or it is the test export path; the export's temporary file beside
// such a chosen target ("<name>.kv-tmp-<ms>.mp4") counts with it.
bool page_may_change_file(const std::string& path);

// True when a page may read the file at `path`: where it may change files,
// and the files the user picked in an open dialog. Callers that open the file
// check the opened file's own path again, so that a link changed in between
// leads nowhere else.
bool page_may_read_file(const std::string& path);

// True when an export may write the file at `path`: the user chose it in a
// save dialog, or it is the test export path, or it is the export's temporary
// file beside such a target.
bool page_may_write_export(const std::string& path);

// True when `name` is a file of the project folder `dir` that pages may read
// through the project's commands: a plain name (no separator, not "." or
// ".."), and the file it names, links followed, lies directly inside a
// project folder, as the files the pages fetch do. A page cannot reach other
// media on disk by naming it to a command that reads the project's media.
bool is_project_file_name(const std::string& dir, const std::string& name);

// True when `path` is one of the recordings (screen, camera, microphone), the
// input log or the document of the project whose folder holds it.
bool is_project_recording(const std::string& path);

}  // namespace kv::cmd
