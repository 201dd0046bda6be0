// The first project of a recording: the default project with the
// recording's name and media and one clip over the whole recording.
//
// The recording engine then sets `id` and `createdAt`, fills `scene.zooms`
// with build_zoom_intervals(log, media.durationMs, kFirstProjectZoomOptions)
// (zoom/auto_zoom.h) and saves it.
#pragma once

#include <string>

#include "project/project.h"

namespace kv::zoom {

// Pure; touches no file and cannot fail.
project::Project project_from_recording(std::string name, project::Media media);

}  // namespace kv::zoom
