// Editing-core commands: the render track, automatic zoom regions and idle
// stretches of a project folder.
#pragma once

#include "dispatch/command.h"

namespace kv::cmd {

// {dir, project, fps} -> the render track; fps is clamped into [1, 240].
Answer compute_render_track(Call& call);
// {dir, project, zoom} -> the automatic zoom regions of the folder's log.
Answer auto_zoom(Call& call);
// {dir, project, minIdleMs, keepSpeech} -> [[startMs, endMs], ...]. Runs as a task.
Answer find_idle(Call& call);

}  // namespace kv::cmd
