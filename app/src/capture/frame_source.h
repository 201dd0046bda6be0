// Where captured frames come from. The product grabs the X server
// (open_x11_source) into the queue in front of the encoder; tests drive the
// frame handler with synthetic frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/encoder_state.h"
#include "capture/frame_queue.h"
#include "capture/geometry.h"
#include "common/result.h"

namespace kv::capture {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Stops the delivery; once it returns no frame is pushed any more.
    // Idempotent; returns promptly however busy the screen is.
    virtual void close() = 0;
};

struct X11SourceParams {
    bool window = false;
    std::uint64_t window_id = 0;  // window captures: the top-level window
    PixelRect region;             // display captures: the monitor rectangle in root coordinates
    std::optional<PixelRect> kept;  // area captures: the part of `region` the video keeps
    std::uint32_t fps = 30;
    // Display captures: the X ids of windows to leave out of the picture
    // (asked at each frame; empty or unset: none).
    std::function<std::vector<std::uint64_t>()> excluded;
};

// Grabs the X server on the thread "kestrelvane-grab": the root window over
// the display's rectangle, or a window's own contents through the Composite
// extension (so covered parts and windows above it are not in the picture).
// In a display capture the windows `excluded` names are painted over with
// what lies under them (ExclusionPatch), where the X server allows it.
// Frames follow the screen's damage, never faster than the frame rate; the
// first frame is taken at once. Each frame is grabbed into a shared-memory
// buffer of a small pool and pushed into `queue` with a hold on that buffer;
// the grab never waits for the encoder: a frame time at which the queue is
// full, or which the grab missed, is counted in the queue as not kept. A
// window that is not mapped delivers no frames. Fails with the labels
// "capture device", "screen capture", "capture window", "capture display",
// "capture size", "frame pool", "capture session" and "start capture".
Result<std::unique_ptr<FrameSource>> open_x11_source(const X11SourceParams& params,
                                                     std::shared_ptr<FrameQueue> queue);

}  // namespace kv::capture
