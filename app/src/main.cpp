// Kestrelvane: entry, start-up of the window shell, set-up and run events.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "commands/export.h"
#include "commands/recording.h"
#include "commands/take_recovery.h"
#include "config/context.h"
#include "dispatch/command.h"
#include "kvscheme/kv_scheme.h"
#include "lifecycle/quit.h"
#include "shell/app.h"
#include "shortcut/shortcut.h"
#include "state/app_state.h"
#include "tray/tray.h"
#include "windows/windows.h"
#include "x11/x11.h"

namespace {

using kv::shell::App;

// The frame scheme: only the address of a request is looked at.
void handle_scheme_request(kv::shell::SchemeRequest request, kv::shell::Responder responder) {
    kv::kvscheme::handle_kv_request(request.uri, std::move(responder));
}

void on_window_event(const std::string& label, kv::shell::WindowEventKind kind) {
    if (kind != kv::shell::WindowEventKind::Destroyed) return;
    kv::win::note_window_destroyed(label);
    kv::cmd::abandon_export(label);
    kv::life::handle_window_destroyed(label);
}

kv::Outcome run_setup() {
    App& app = App::get();
    // GDK places windows in units of its window scale, one value for the screen.
    if (auto monitors = app.monitors(); !monitors.empty()) kv::x11::set_window_scale(monitors.front().scale);
    if (auto grabbed = kv::shortcut::register_record_shortcut(); !grabbed)
        std::fprintf(stderr, "[shortcut] %s; going on without it\n", grabbed.error().c_str());
    if (auto tray = kv::tray::build_tray(); !tray) return tray;
    std::error_code ec;
    std::filesystem::create_directories(kv::app_state().current_projects_dir(), ec);  // failure ignored
    kv::commands::start_take_recovery(kv::app_state().current_projects_dir());
    if (auto shown = kv::win::show_recorder_window(); !shown) return shown;
    kv::win::prepare_menu_window();
    return kv::ok();
}

void handle_run_event(kv::shell::ExitRequest& request) {
    if (kv::life::quitting()) return;
    if (!(request.code && *request.code == kv::shell::kRestartCode)) request.prevent();
    kv::life::request_quit();
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
kv::shell::AppContext build_context_on_big_stack() {
    struct Job {
        std::optional<kv::shell::AppContext> ctx;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "kv-gen-context");
            try {
                static_cast<Job*>(p)->ctx = kv::config::build_app_context();
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.ctx) {
        std::fprintf(stderr, "[kestrelvane] the generated application context failed during its creation\n");
        std::exit(101);
    }
    return std::move(*job.ctx);
}

}  // namespace

int main(int argc, char** argv) {
    kv::shell::Options options;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

    App& app = App::get();
    app.set_options(options);
    app.register_scheme("kv", handle_scheme_request);
    app.set_window_event_hook(on_window_event);
    kv::init_app_state(kv::load_settings());
    // Quitting while a recording runs finishes the recording first, so its files stay usable.
    kv::life::set_before_quit([] {
        if (auto dir = kv::commands::stop_recording_body(kv::app_state(), std::nullopt))
            std::fprintf(stderr, "[quit] finished the running recording in %s\n", dir->c_str());
        kv::cmd::abandon_all_exports();
    });
    app.set_invoke_handler(kv::cmd::dispatch_invoke);
    app.set_setup(run_setup);
    app.set_run_event_handler(handle_run_event);
    app.set_context(build_context_on_big_stack());
    app.run(argc, argv);
}
