// Small hand-made projects and input logs for the editing-core tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "project/input_log.h"
#include "project/project.h"

namespace kv::testing {

inline project::Slice slice(double start, double end, double scale = 1.0)
{
    project::Slice s = project::default_slice();
    s.sourceStartMs = start;
    s.sourceEndMs = end;
    s.timeScale = scale;
    return s;
}

inline project::Project project_with(std::initializer_list<project::Slice> slices)
{
    project::Project p = project::default_project();
    p.scene.slices.assign(slices.begin(), slices.end());
    double end = 0;
    for (const auto& s : slices)
        end = std::max(end, s.sourceEndMs);
    p.media.durationMs = end;
    return p;
}

inline project::ZoomRegion zoom_region(double start, double end, double zoom, bool instant = false)
{
    project::ZoomRegion z;
    z.id = "z";
    z.sourceStartMs = start;
    z.sourceEndMs = end;
    z.zoom = zoom;
    z.instant = instant;
    return z;
}

inline project::InputLog log_with_bounds(double w, double h)
{
    project::InputLog log;
    log.bounds = {0, 0, w, h};
    return log;
}

inline project::ClickEvent click(double t, bool down, project::MouseButton b = project::MouseButton::Left,
                                 double x = 0, double y = 0)
{
    return {t, x, y, b, down};
}

inline project::KeyEvent key(double t, std::string code = "0", std::uint8_t mods = 0, std::string label = {},
                             bool down = true)
{
    return {t, std::move(code), down, mods, std::move(label)};
}

}  // namespace kv::testing
