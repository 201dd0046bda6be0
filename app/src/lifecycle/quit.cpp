#include "lifecycle/quit.h"

#include "shell/app.h"
#include "windows/windows.h"

namespace kv::life {
namespace {

class ShellHost : public QuitHost {
public:
    std::vector<std::string> open_windows() override {
        std::vector<std::string> labels;
        for (auto& w : shell::App::get().windows()) labels.push_back(w->label());
        return labels;
    }
    void request_close(const std::string& label) override {
        if (auto w = shell::App::get().find_window(label)) (void)w->close();
    }
    void hide_area_frame() override { win::hide_area_frame(); }
    void show_recorder() override { (void)win::show_recorder_window(); }
    void exit() override { shell::App::get().request_exit(0); }
    void restart() override { shell::App::get().restart(); }
};

QuitProtocol& protocol() {
    static ShellHost host;
    static QuitProtocol p(host);
    return p;
}

}  // namespace

bool quit_pending() { return protocol().quit_pending(); }
bool quitting() { return protocol().quitting(); }

void request_quit() { protocol().request_quit(); }
void request_restart() { protocol().request_restart(); }
void handle_window_destroyed(const std::string& label) { protocol().window_destroyed(label); }
void set_before_quit(std::function<void()> hook) { protocol().set_before_exit(std::move(hook)); }

cmd::Answer quit_app(cmd::Call&) {
    request_quit();
    return cmd::answer_null();
}

cmd::Answer restart_app(cmd::Call&) {
    // Without editors the process restarts here and never answers.
    request_restart();
    return cmd::answer_null();
}

cmd::Answer cancel_quit(cmd::Call&) {
    protocol().cancel();
    return cmd::answer_null();
}

}  // namespace kv::life
