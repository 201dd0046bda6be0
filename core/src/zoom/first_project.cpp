#include "zoom/first_project.h"

namespace kv::zoom {

project::Project project_from_recording(std::string name, project::Media media)
{
    project::Project p = project::default_project();
    p.name = std::move(name);
    project::Slice slice = project::default_slice();
    slice.sourceEndMs = media.durationMs;
    p.media = std::move(media);
    p.scene = project::Scene{};
    p.scene.slices.push_back(std::move(slice));
    p.config = project::default_config();
    return p;
}

}  // namespace kv::zoom
