// A running capture of the system audio, as the capture pump and the level
// meter read it. The product's source is the sound server's loopback
// (pulse_loopback.h); tests use a fake.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::audio {

struct AudioPacket {
    std::vector<float> stereo;  // interleaved left, right at the source's rate
    std::int64_t time = 0;      // capture time of the first frame, monotonic clock, 100-ns units
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual std::uint32_t sample_rate() const = 0;
    // Appends every packet that is ready now; never waits. A failure of the
    // source ends the drain; what was read so far stays in `out`.
    virtual void drain(std::vector<AudioPacket>& out) = 0;
    // Stops capturing. Idempotent.
    virtual void stop() = 0;
};

}  // namespace kv::audio
