// The system-wide record shortcut, Ctrl+Shift+2 (the 2 of the main row of
// keys), as a passive X key grab on GTK's display. Pressing it sends
// "toggle-record" with a null payload to every listener.
//
// Threads: main thread.
#pragma once

#include "common/result.h"

namespace kv::shortcut {

// Grabs the record shortcut, also with Caps Lock, Num Lock and Scroll Lock on.
// Fails when another program holds the combination; the caller goes on
// without the shortcut. Registered once; never released.
Outcome register_record_shortcut();

// Whether a key event's modifier state is exactly `wanted` once the lock
// modifiers in `ignored` and the pointer buttons are left out.
bool state_matches(unsigned state, unsigned wanted, unsigned ignored);

// The handler: a press of the record shortcut sends "toggle-record"; a release
// does nothing.
void handle_global_shortcut(bool pressed);

}  // namespace kv::shortcut
