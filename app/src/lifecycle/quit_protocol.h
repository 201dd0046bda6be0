// The quit protocol: quitting (and restarting) waits for the editor windows to
// close, so their pages can save or refuse; the recorder bar comes back when
// the last secondary window closes.
//
// States (quit_pending, quitting): running (false, false); waiting for the
// editors (true, false), left by cancel() or by the last editor's
// destruction; exiting (any, true), which never ends but with the process.
// A restart asked for while editors are open waits in the same way and then
// restarts instead of exiting.
//
// Threads: the main thread runs every entry; the flags are atomic so other
// threads may read them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kv::life {

// True for editor window labels: 7 or more characters beginning "editor-".
bool is_editor_label(const std::string& label);

// What the protocol needs of the window shell.
class QuitHost {
public:
    virtual ~QuitHost() = default;
    virtual std::vector<std::string> open_windows() = 0;       // labels of the open windows
    virtual void request_close(const std::string& label) = 0;  // the page may hold the close back
    virtual void hide_area_frame() = 0;
    virtual void show_recorder() = 0;
    virtual void exit() = 0;     // ends the process with code 0
    virtual void restart() = 0;  // starts the program anew and ends this process
};

class QuitProtocol {
public:
    explicit QuitProtocol(QuitHost& host) : host_(host) {}

    // Runs once, right before the process exits or restarts (the recording
    // engine finishes a running recording there).
    void set_before_exit(std::function<void()> hook) { before_exit_ = std::move(hook); }

    // Asks every editor to close, or exits at once when none is open.
    void request_quit();
    // The same, ending in a restart.
    void request_restart();
    // An editor refused to close: the waiting quit or restart is called off.
    void cancel();
    // Runs for every destroyed window.
    void window_destroyed(const std::string& label);

    bool quit_pending() const { return quit_pending_.load(); }
    bool quitting() const { return quitting_.load(); }

private:
    void close_editors_or_finish();
    void finish();

    QuitHost& host_;
    std::function<void()> before_exit_;
    std::atomic<bool> quit_pending_{false};
    std::atomic<bool> restart_pending_{false};
    std::atomic<bool> quitting_{false};
};

}  // namespace kv::life
