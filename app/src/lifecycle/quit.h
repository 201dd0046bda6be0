// Quitting without losing unsaved edits or a running recording, restarting,
// and bringing the recorder bar back when the last secondary window closes:
// the process-wide quit protocol over the real window shell.
//
// Threads: main thread for every function but the flag readers and
// set_before_quit.
#pragma once

#include <functional>
#include <string>

#include "dispatch/command.h"
#include "lifecycle/quit_protocol.h"

namespace kv::life {

// True while a quit waits for the editor windows to close.
bool quit_pending();
// True once the program has decided to exit; exit requests then go through.
bool quitting();

// The one entry of every quit (page command, tray, the shell's exit request).
void request_quit();
// Restarts the program once the editors have closed (at once without editors).
void request_restart();

// Runs for every destroyed window with its label.
void handle_window_destroyed(const std::string& label);

// Installs the step that runs on the main thread right before the process
// exits or restarts; the recording engine stops and finishes a running
// recording there. Callable from any thread before the event loop starts.
void set_before_quit(std::function<void()> hook);

cmd::Answer quit_app(cmd::Call& call);
cmd::Answer restart_app(cmd::Call& call);
cmd::Answer cancel_quit(cmd::Call& call);

}  // namespace kv::life
