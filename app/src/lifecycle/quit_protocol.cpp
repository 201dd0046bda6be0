#include "lifecycle/quit_protocol.h"

namespace kv::life {
namespace {

bool brings_back_recorder(const std::string& label) {
    return is_editor_label(label) || label == "permissions" || label == "compress";
}

}  // namespace

bool is_editor_label(const std::string& label) { return label.size() >= 7 && label.rfind("editor-", 0) == 0; }

void QuitProtocol::request_quit() {
    restart_pending_.store(false);
    close_editors_or_finish();
}

void QuitProtocol::request_restart() {
    restart_pending_.store(true);
    close_editors_or_finish();
}

void QuitProtocol::close_editors_or_finish() {
    host_.hide_area_frame();
    std::vector<std::string> editors;
    for (auto& label : host_.open_windows())
        if (is_editor_label(label)) editors.push_back(label);
    if (editors.empty()) {
        finish();
        return;
    }
    // Set before the first close request: an editor that closes at once
    // already counts as part of the quit.
    quit_pending_.store(true);
    for (auto& label : editors) host_.request_close(label);
}

void QuitProtocol::cancel() {
    quit_pending_.store(false);
    restart_pending_.store(false);
}

void QuitProtocol::window_destroyed(const std::string& label) {
    auto open = host_.open_windows();
    if (quit_pending_.load()) {
        for (auto& other : open)
            if (other != label && is_editor_label(other)) return;
        finish();
        return;
    }
    if (!brings_back_recorder(label)) return;
    for (auto& other : open)
        if (other != label && brings_back_recorder(other)) return;
    host_.show_recorder();
}

void QuitProtocol::finish() {
    bool first = !quitting_.exchange(true);
    if (first && before_exit_) before_exit_();
    if (restart_pending_.load())
        host_.restart();
    else
        host_.exit();
}

}  // namespace kv::life
