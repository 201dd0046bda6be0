// The text caret from the accessibility bus (AT-SPI): the caret of the focused
// text in any program that shows its text there (GTK, Qt with accessibility
// on, browsers with accessibility on). Without that bus there is no caret.
#pragma once

#include <memory>

#include "inputlog/logger.h"

namespace kv::inputlog {

// A caret source for one take, or null when no accessibility bus can be
// reached; the first time that happens one line goes to standard error.
//
// Any thread may call it. It probes the bus first (its address from the
// environment, the root window or the session bus; at most about a second
// when the session bus is slow), unless an earlier take already connected.
//
// All AT-SPI calls run on the thread that runs the process's default GLib
// main context, the GTK main thread in the app: the AT-SPI client library
// shares one bus connection with the toolkit's own accessibility bridge,
// which that thread serves. The source follows focus and caret moves from
// bus events while it lives; its caret() (on the poller thread) asks that
// thread for the caret and waits at most 5 ms for the answer, else it gives
// the previous answer when that is at most 150 ms old, else none. Each call
// on the bus times out after 100 ms, and a text object whose call failed is
// not asked again until it moves its caret or takes the focus anew.
std::unique_ptr<CaretSource> make_atspi_caret_source();

}  // namespace kv::inputlog
