// Helpers of the end-to-end tests (run inside run_with_servers.sh).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace kv::test {

inline std::filesystem::path work_dir()
{
    const char* w = std::getenv("KV_E2E_WORK");
    return w ? std::filesystem::path(w) : std::filesystem::temp_directory_path();
}

inline void sh(const std::string& cmd)
{
    int rc = std::system(cmd.c_str());
    (void)rc;
}

// A 440 Hz tone at half scale on the default output for `seconds`, in the
// background; returns once the sound server plays it (at most 5 s).
inline void play_tone(double seconds)
{
    auto wav = work_dir() / ("tone-" + std::to_string(int(seconds * 1000)) + ".wav");
    if (!std::filesystem::exists(wav))
        sh("sox -n -r 48000 -c 2 '" + wav.string() + "' synth " + std::to_string(seconds) +
           " sine 440 vol 0.5 2>/dev/null");
    sh("paplay '" + wav.string() + "' 2>/dev/null &");
    sh("for i in $(seq 100); do [ -n \"$(pactl list short sink-inputs)\" ] && break; sleep 0.05; done");
}

inline void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000)));
}

// A window over the whole screen whose picture never stops changing: a thread
// repaints it in another colour every 2 ms, far faster than any frame rate,
// until the object is destroyed.
class Animator {
public:
    Animator();
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
