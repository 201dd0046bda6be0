// The application-wide state. Each part has its own lock; no part is replaced
// as a whole, only the value inside its lock changes.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fs/export_file.h"
#include "state/guarded.h"
#include "state/settings.h"

namespace kv {

namespace rec {
class Recording;  // the running recording (recording engine)
}
struct ExportJob;  // a window's export: its file, sound encoder and muxer (export commands)

// An open upload or export file.
struct OpenFile {
    int fd = -1;
    std::string ext;  // the extension its name carries ("webm", "mp4", ...)

    OpenFile() = default;
    OpenFile(int f, std::string e) : fd(f), ext(std::move(e)) {}
    OpenFile(OpenFile&& o) noexcept : fd(std::exchange(o.fd, -1)), ext(std::move(o.ext)) {}
    OpenFile& operator=(OpenFile&& o) noexcept;
    OpenFile(const OpenFile&) = delete;
    ~OpenFile();
};

struct AppState {
    // The recording in progress, in a reference-counted slot.
    Guarded<std::shared_ptr<rec::Recording>> recording;
    // The level meter's stop flag while the meter runs.
    Guarded<std::shared_ptr<std::atomic<bool>>> meter;
    Guarded<std::optional<std::filesystem::path>> recording_dir;
    Guarded<std::optional<OpenFile>> camera_file;
    // The export each window is writing, by the window's label.
    Guarded<std::map<std::string, std::shared_ptr<ExportJob>>> exports;
    Guarded<Settings> settings;

    // The projects folder in use (locks `settings` for the read).
    std::filesystem::path current_projects_dir() const;
};

// The one state of the process, built by main before the shell starts.
AppState& app_state();
void init_app_state(Settings settings);

}  // namespace kv
