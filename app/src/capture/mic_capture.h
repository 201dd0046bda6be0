// The microphone of a take. A thread ("kestrelvane-mic") drains the
// microphone's stream every 10 ms, shapes its sound (audio/mic_sound.h) and
// writes it to the take's microphone file, placed by capture time: the
// file's first sample is the take's first frame and its last one the stop,
// so the microphone needs no offset against the screen. Once the first
// samples are placed, the file runs on sample by sample: the capture times
// the sound server states wobble by tens of milliseconds on a busy machine,
// and a source's own clock may jump a little; neither becomes a gap. An
// offset that lasts (clocks that run apart) is taken back in steps of 10 ms
// at most every half second; only a real break (the source suspended, its
// buffer overrun) moves the file to the stated time at once.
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

// Times in 100-ns units. A packet whose capture time is further than
// kMicBreak from where the file stands moves the file to its time (silence,
// or samples dropped). An offset, smoothed over about a second, beyond
// kMicDriftTolerance is taken back kMicStep at a time, kMicStepEvery apart.
inline constexpr std::int64_t kMicBreak = 5'000'000;           // 0.5 s
inline constexpr std::int64_t kMicDriftTolerance = 400'000;    // 40 ms
inline constexpr std::int64_t kMicStep = 100'000;              // 10 ms
inline constexpr std::int64_t kMicStepEvery = 5'000'000;       // 0.5 s of sound
// How long the stop waits for the sound captured up to it: half a second, or
// a quarter of a second more than the oldest sound the source ever handed
// over was old by then (a source may hand its sound over in blocks of
// seconds), but never more than three seconds.
inline constexpr std::int64_t kMicStopWait = 5'000'000;      // 0.5 s
inline constexpr std::int64_t kMicStopWaitMost = 30'000'000; // 3 s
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
    // stop (waiting for it as kMicStopWait says, silence for what did not
    // come), and finishes the file. Errors: the writer's texts.
    Outcome finish();

private:
    struct Impl;
    explicit MicCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::capture
