// Quitting without losing unsaved edits, and bringing the recorder bar back
// when the last secondary window closes.
#pragma once

#include <string>

#include "dispatch/command.h"

namespace kv::life {

// True while a quit waits for the editor windows to close.
bool quit_pending();
// True once the program has decided to exit; exit requests then go through.
bool quitting();

// The one entry of every quit (page command, tray, the shell's exit request).
void request_quit();

// Runs for every destroyed window with its label.
void handle_window_destroyed(const std::string& label);

// True for editor window labels: 7 or more characters beginning "editor-".
bool is_editor_label(const std::string& label);

cmd::Answer quit_app(cmd::Call& call);
cmd::Answer restart_app(cmd::Call& call);
cmd::Answer cancel_quit(cmd::Call& call);

}  // namespace kv::life
