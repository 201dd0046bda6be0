// The recorder bar's drop-down menu: a separate window that the bar's page
// fills through a small protocol. open_menu_window stores the items and the
// anchor and sends them to the pages ("menu-render"); the menu page renders
// them, measures its card and calls menu_show, which places the menu above
// the bar and shows it.
//
// Threads: any. The pending-menu slot has its own lock, never held across a
// window request.
#pragma once

#include <optional>

#include "common/result.h"
#include "project/json.h"
#include "windows/placement.h"

namespace kv::win {

// Stores `items` with the anchor `left` logical pixels right of the bar's left
// edge, makes sure the menu window exists and sends "menu-render". Fails with
// "no recorder window" (nothing stored) when the bar does not exist.
Outcome open_menu_window(const json::Value& items, double left);

// Sizes, places, shows and focuses the menu. Does nothing before the first
// open_menu_window.
Outcome menu_show(double width, double height);

// A copy of the stored items; none before the first open_menu_window.
std::optional<json::Value> menu_take_items();

// Hides the menu window (it is never closed).
void close_menu_window();

}  // namespace kv::win
