// The tray icon (a StatusNotifier item) and its five-item menu.
//
// Threads: main thread.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kv::tray {

// Builds the tray icon from the application's default window icon and its
// menu. Fails with "no icon" when the application has none. A desktop without
// a tray host is not an error: the icon then simply does not show.
Outcome build_tray();

// What a chosen menu item does, by its identifier; unknown ones do nothing.
void handle_tray_menu_event(std::string_view id);

}  // namespace kv::tray
