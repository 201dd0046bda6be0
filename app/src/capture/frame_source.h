// Where captured frames come from. The product grabs the X server
// (open_x11_source); tests drive the frame handler with synthetic frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "capture/encoder_state.h"
#include "capture/geometry.h"
#include "common/result.h"

namespace kv::capture {

using FrameHandler = std::function<void(const CapturedFrame&)>;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Stops the delivery; once it returns the handler is not called again.
    // Idempotent.
    virtual void close() = 0;
};

struct X11SourceParams {
    bool window = false;
    std::uint64_t window_id = 0;  // window captures: the top-level window
    PixelRect region;             // display captures: the monitor rectangle in root coordinates
    std::uint32_t fps = 30;
};

// Grabs the X server on the thread "kestrelvane-grab": the root window over
// the display's rectangle, or a window's own contents through the Composite
// extension (so covered parts and windows above it are not in the picture).
// Frames follow the screen's damage, never faster than the frame rate; the
// first frame is taken at once. A window that is not mapped delivers no
// frames. Fails with the labels "capture device", "screen capture",
// "capture window", "capture display", "capture size", "frame pool",
// "capture session" and "start capture".
Result<std::unique_ptr<FrameSource>> open_x11_source(const X11SourceParams& params, FrameHandler handler);

}  // namespace kv::capture
