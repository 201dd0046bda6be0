#include "state/app_state.h"

#include <unistd.h>

#include <cstdlib>

namespace kv {

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
        ext = std::move(o.ext);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

std::filesystem::path AppState::current_projects_dir() const {
    return settings.with([](const Settings& s) { return projects_dir_for(s); });
}

namespace {
AppState* g_state = nullptr;
}

void init_app_state(Settings settings) {
    g_state = new AppState();
    g_state->settings.exchange(std::move(settings));
}

AppState& app_state() {
    if (!g_state) std::abort();
    return *g_state;
}

}  // namespace kv
