// The per-take state that the frame handler, the capture pump and the stop
// share, and the frame handler's work on one captured frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "capture/frame_encoder.h"
#include "capture/geometry.h"
#include "common/clock.h"
#include "common/fair_mutex.h"

namespace kv::capture {

struct CapturedFrame {
    BgraImage image;              // the buffer (at least as large as the content)
    std::uint32_t width = 0;      // content size
    std::uint32_t height = 0;
    std::int64_t time = 0;        // capture time, monotonic clock, 100-ns units
    std::shared_ptr<const void> hold;  // keeps `image` valid; released once the frame is handled
};

inline constexpr std::int64_t kNoStop = std::numeric_limits<std::int64_t>::max();

// All fields but `stop_time` are guarded by `mu`; `first_frame` is signalled
// when `origin` is set. The lock is fair: the encoder thread holds it for
// each frame, and the pump, the start and the stop each get their turn
// after at most one frame.
struct EncoderState {
    FairMutex mu;
    std::condition_variable_any first_frame;
    // The monotonic clock at the stop (100-ns units), kNoStop before: later
    // capture times are not recorded. Not behind `mu`, so that the stop takes
    // effect at once even while the encoder thread holds the lock frame after
    // frame.
    std::atomic<std::int64_t> stop_time{kNoStop};

    std::optional<std::int64_t> origin;            // capture time of the first frame
    std::optional<std::string> sticky_error;       // first failure of the frame handler
    std::unique_ptr<FrameEncoder> writer;          // none once the stop took it
    double first_frame_unix_ms = 0;                // wall clock of the first frame
    std::optional<Instant> first_frame_instant;    // monotonic instant of the first frame
    std::int64_t last_kept_time = std::numeric_limits<std::int64_t>::min();
    std::int64_t min_frame_gap = 0;                // frame_duration − 2 ms
    std::int64_t frame_duration = 0;               // 100-ns units
    std::int64_t audio_position = 0;               // stereo frames written so far
    std::uint32_t audio_rate = 0;                  // stream rate; 0 without system audio
    std::optional<PixelRect> crop;                 // area captures only
    bool has_last_frame = false;                   // a frame was written
    std::int64_t last_frame_time = 0;              // its time stamp (100-ns units from origin)
    // Counters for diagnostics and benchmarks.
    std::uint64_t frames_captured = 0;             // handed to process_frame
    std::uint64_t frames_encoded = 0;              // converted and written
    std::uint64_t frames_repeated = 0;             // written again by the pump
};

// Handles one captured frame under the state's lock: fixes the origin at the
// first frame (and wakes its waiters), drops frames captured after the stop
// and frames closer than the frame spacing, converts and encodes the rest. A failure is printed once as
// "[capture] <text>" and kept as the sticky error; later frames are ignored.
void process_frame(EncoderState& state, const CapturedFrame& frame, const Clocks& clocks = {});

}  // namespace kv::capture
