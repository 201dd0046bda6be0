// The hand-over from the grab thread to the encoder thread: a short queue of
// captured frames, so that grabbing never waits for conversion and encoding.
// The grab thread never blocks on it: a frame that finds the queue full is not
// kept, and it is counted together with the frame times the grab itself
// missed. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "capture/encoder_state.h"

namespace kv::capture {

// Frames that may wait: a tenth of a second at 30 fps, enough to ride over the
// slower frames of an encoder that keeps up on average.
inline constexpr std::size_t kFrameQueueCapacity = 3;

class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity = kFrameQueueCapacity) : capacity_(capacity) {}

    // Whether a frame pushed now would be taken.
    bool has_room() const;

    // Takes the frame with its hold. A frame that finds the queue full or
    // closed is released at once and counted as not kept.
    bool push(CapturedFrame frame);

    // Frame times that passed without a grab (the grab was late or found no
    // room), counted as not kept.
    void count_missed(std::uint64_t n);

    // The next frame; blocks while the queue is open and empty. None once it
    // is closed and empty.
    std::optional<CapturedFrame> pop();

    // Marks the last popped frame as handled.
    void done();

    // The capture time of the newest frame pushed and not yet handled.
    std::optional<std::int64_t> newest_pending() const;

    // No frame is taken from now on; pop() still hands out what is queued.
    void close();

    std::uint64_t not_kept() const;

private:
    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::deque<CapturedFrame> frames_;  // guarded by mu_, and so is everything below
    std::size_t capacity_;
    std::size_t pending_ = 0;           // pushed and not yet done
    std::int64_t newest_ = 0;           // capture time of the last frame pushed
    bool closed_ = false;
    std::uint64_t not_kept_ = 0;
};

// The body of the encoder thread "kestrelvane-encode": hands every queued
// frame to process_frame, releases its hold, and returns once the queue is
// closed and drained.
void run_frame_encoder(EncoderState& st, FrameQueue& queue, const Clocks& clocks = {});

}  // namespace kv::capture
