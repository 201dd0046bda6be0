// The microphone of a take. A thread ("kestrelvane-mic") drains the
// microphone's stream every 10 ms, shapes its sound (audio/mic_sound.h) and
// writes it to the take's microphone file, placed by capture time: the
// file's first sample is the take's first frame and its last one the stop,
// so the microphone needs no offset against the screen. Gaps in the stream
// become silence; the stream's own jitter is not taken for a gap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/source.h"
#include "common/clock.h"
#include "common/result.h"

namespace kv::capture {

// A packet whose capture time is further than this from where the file
// stands moves the file to its time (silence, or samples dropped).
inline constexpr std::int64_t kMicDriftTolerance = 400'000;  // 40 ms, 100-ns units
// How long the stop waits for the sound captured up to it.
inline constexpr std::int64_t kMicStopWait = 5'000'000;      // 0.5 s
// What is kept from before the first frame while it is awaited.
inline constexpr std::int64_t kMicKeptBeforeOrigin = 30'000'000;

class MicCapture {
public:
    // Opens the file ("create file: …" and the other MicWriter texts) at the
    // source's rate and starts draining the source at once.
    static Result<std::unique_ptr<MicCapture>> start(std::unique_ptr<audio::AudioSource> source,
                                                     const std::string& path, const Clocks& clocks = {});
    // Stops the thread and the source; unless finish() ran, the file stays in
    // fragments as a killed program leaves it.
    ~MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // The capture time of the take's first frame (monotonic, 100-ns units).
    void set_origin(std::int64_t origin);
    // The stop (monotonic, 100-ns units): nothing captured after it is
    // written. Returns at once.
    void stop_at(std::int64_t stop_time);
    // After stop_at(): waits for the thread, which writes the sound up to the
    // stop (at most kMicStopWait after it, silence for what did not come),
    // and finishes the file. Errors: the writer's texts.
    Outcome finish();

private:
    struct Impl;
    explicit MicCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::capture
