// Sound through the sound server (PulseAudio, or PipeWire through its Pulse
// server): the system audio as a record stream on the monitor of the default
// output, and the microphone as a record stream on an input source, both as
// 32-bit floats. A stream is driven by the thread that drains it; nothing
// runs in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/source.h"
#include "common/result.h"

namespace kv::audio {

// Connects and starts the stream at the output's own rate. Every wait on the
// server ends after `timeout` at the latest. Fails with "no audio output
// device" when the server has no default output, else "<label>: <message>
// (0x<code>)" with the labels "audio devices" (no server), "audio device",
// "audio format", "audio loopback", "audio capture" and "audio start".
Result<std::unique_ptr<AudioSource>> open_pulse_loopback(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// The microphone's stream rate: the server converts whatever the source runs at.
inline constexpr std::uint32_t kMicRate = 48000;

// A source of the sound server as the microphone choice sees it.
struct InputSource {
    std::string name;         // the server's name ("alsa_input.…")
    std::string description;  // what people read ("Built-in Audio Analog Stereo")
};

// The source that records the microphone the page calls `wanted` (the label
// its web view gives, which is the source's description): the source whose
// description is `wanted`, else the one of that name, else the one whose
// description is `wanted` ignoring case, else `default_source` when it is
// listed, else the first one. Empty when there are no sources.
std::string choose_input_source(const std::vector<InputSource>& sources, const std::string& wanted,
                                const std::string& default_source);

// Connects and starts a record stream at kMicRate on the source chosen by
// choose_input_source(). Packets carry the capture time of their first frame
// (the source's own latency taken off). Fails as open_pulse_loopback() does,
// with "no microphone" when the server has no input source.
Result<std::unique_ptr<AudioSource>> open_pulse_microphone(
    const std::string& wanted, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace kv::audio
