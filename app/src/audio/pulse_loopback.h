// System audio through the sound server: a record stream on the monitor of
// the default output (PulseAudio, or PipeWire through its Pulse server), as
// 32-bit floats at the output's own rate. The stream is driven by the thread
// that drains it; nothing runs in the background.
#pragma once

#include <chrono>
#include <memory>

#include "audio/source.h"
#include "common/result.h"

namespace kv::audio {

// Connects and starts the stream. Every wait on the server ends after
// `timeout` at the latest. Fails with "no audio output device" when the
// server has no default output, else "<label>: <message> (0x<code>)" with the
// labels "audio devices" (no server), "audio device", "audio format",
// "audio loopback", "audio capture" and "audio start".
Result<std::unique_ptr<AudioSource>> open_pulse_loopback(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace kv::audio
