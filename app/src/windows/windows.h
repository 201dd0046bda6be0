// The program's windows: their recipes and the operations that open, show,
// place, hide and close them.
//
// Threads: any, unless noted. Window requests run on the main thread (the
// shell marshals them). Operations that replace a window (area frame, area
// picker, compressor) wait for the old one's destruction before building the
// new one; on the main thread they cannot wait, so the tray runs them as tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/app.h"
#include "windows/placement.h"

namespace kv::win {

// The displays in logical units, primary first; possibly empty.
std::vector<LogicalDisplay> list_displays_logical();

// Shows and focuses the recorder bar, building it when it does not exist.
Outcome show_recorder_window();

// The menu window ("menu"), built hidden when it does not exist.
Result<shell::WindowPtr> create_menu_window();
// Builds the hidden menu window ahead of the first menu; errors are dropped.
void prepare_menu_window();

// Replaces the compressor window with one for `input` (none: no file chosen).
Outcome show_compressor_window(const std::optional<std::string>& input);
// Hides the recorder bar and shows the permissions window.
Outcome show_permissions_window();

// Ask the area frame ("frame-border") / area picker ("area") to close, if open.
void hide_area_frame();
void close_area_picker();

// Shows the area frame around `rect` on its display. Fails with "display not
// found" when there is no display.
Outcome show_area_frame(const FrameRect& rect, std::optional<std::uint32_t> display_id);
// Opens the area picker over a display. Fails with "display not found" for an
// unknown id or when there is no display.
Outcome open_area_picker(std::optional<std::uint32_t> display_id);

// Focuses the editor of `dir`, or opens it (hiding the recorder bar).
Outcome open_editor(const std::string& dir);
// The editor window `label` now shows the project at `dir` (its folder was
// renamed): open_editor of `dir` focuses it. Nothing for other windows.
void note_editor_moved(const std::string& label, const std::string& dir);

// Keeps the recorder bar's bottom centre fixed while it takes the size w x h.
// Fails with "no recorder window" when the bar does not exist.
Outcome resize_bar(double w, double h);

// Called by the window-event hook for every destroyed window (main thread).
void note_window_destroyed(const std::string& label);

}  // namespace kv::win
