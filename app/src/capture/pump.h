// The capture pump: every 10 ms it places the system audio into the video at
// the positions of its capture times, pads silence up to 200 ms behind the
// present, and writes the last video frame again after half a second without
// a new one. Runs on the thread "kestrelvane-capture-pump".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "audio/source.h"
#include "capture/encoder_state.h"
#include "capture/frame_queue.h"
#include "common/clock.h"

namespace kv::capture {

// Audio ready for placement: 16-bit stereo at the stream rate and its capture time.
struct PcmPacket {
    std::vector<std::int16_t> pcm;
    std::int64_t time = 0;  // monotonic, 100-ns units
};

// Writes `count` values so that they start at `position` (stereo frames at
// `rate` since the origin). A gap before it is filled with silence in blocks
// of a tenth of a second; frames before the written end are dropped. Call
// with the state's lock held. Encoder errors are dropped.
void write_audio_at(EncoderState& st, std::uint32_t rate, const std::int16_t* samples, std::size_t count,
                    std::int64_t position);

// One pass's audio: places the packets (dropped while there is no origin)
// and pads silence up to `now` − 200 ms, or up to `now` when `final`. Once the
// stop time is set, nothing after it is written.
void pump_audio(EncoderState& st, const std::vector<PcmPacket>& packets, std::int64_t now, bool final);

// One pass's video: writes the last frame again at `now` when the last one is
// more than half a second old and no newer frame is on its way (`queued`: the
// capture time of the newest frame waiting to be encoded). Nothing once the
// stop time is set.
void pump_repeat(EncoderState& st, std::int64_t now, std::optional<std::int64_t> queued = std::nullopt);

// The pump thread's body; returns once `stop` is set, after a last drain that
// brings the audio up to the stop. Stops the audio source at the end.
// `frames`, when given, is the queue in front of the encoder.
void run_capture_pump(EncoderState& st, const std::atomic<bool>& stop, audio::AudioSource* loopback,
                      const Clocks& clocks = {}, const FrameQueue* frames = nullptr);

}  // namespace kv::capture
