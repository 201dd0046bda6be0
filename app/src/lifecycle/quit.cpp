#include "lifecycle/quit.h"

#include <atomic>

#include "shell/app.h"
#include "windows/windows.h"

namespace kv::life {
namespace {

std::atomic<bool> g_quit_pending{false};
std::atomic<bool> g_quitting{false};

bool brings_back_recorder(const std::string& label) {
    return is_editor_label(label) || label == "permissions" || label == "compress";
}

}  // namespace

bool quit_pending() { return g_quit_pending.load(); }
bool quitting() { return g_quitting.load(); }

bool is_editor_label(const std::string& label) { return label.size() >= 7 && label.rfind("editor-", 0) == 0; }

void request_quit() {
    win::hide_area_frame();
    std::vector<shell::WindowPtr> editors;
    for (auto& w : shell::App::get().windows())
        if (is_editor_label(w->label())) editors.push_back(w);
    if (!editors.empty()) {
        g_quit_pending.store(true);
        for (auto& w : editors) (void)w->close();
        return;
    }
    g_quitting.store(true);
    shell::App::get().request_exit(0);
}

void handle_window_destroyed(const std::string& label) {
    auto open = shell::App::get().windows();
    if (g_quit_pending.load()) {
        for (auto& w : open)
            if (w->label() != label && is_editor_label(w->label())) return;
        g_quitting.store(true);
        shell::App::get().request_exit(0);
        return;
    }
    if (!brings_back_recorder(label)) return;
    for (auto& w : open)
        if (w->label() != label && brings_back_recorder(w->label())) return;
    (void)win::show_recorder_window();
}

cmd::Answer quit_app(cmd::Call&) {
    request_quit();
    return cmd::answer_null();
}

cmd::Answer restart_app(cmd::Call&) {
    shell::App::get().restart();
    return cmd::answer_null();  // not reached on the main thread
}

cmd::Answer cancel_quit(cmd::Call&) {
    g_quit_pending.store(false);
    return cmd::answer_null();
}

}  // namespace kv::life
