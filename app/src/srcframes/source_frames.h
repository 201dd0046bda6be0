// The source-frame worker: full-resolution pictures of a project's screen or
// camera recording at a source time, as JPEG, for the paused preview and the
// export.
//
// One long-lived thread ("kv-srcframes"; the name is cut to fit Linux's 15
// bytes) takes the requests in order. It keeps one open reader per folder
// and kind and chooses each picture with a FrameCursor. Folders are told
// apart by their identity, so every spelling of a folder shares its readers;
// the readers of at most kMaxReaderFolders folders stay open (the least
// recently used close first), and an editor that closes releases its
// folder's. Encoding runs on a pool of six threads ("kv-srcframe-enc"),
// at most six encodings at once: the worker waits before handing over a
// seventh, and answers arrive in the order their encodings finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>

namespace kv::srcframes {

// Answers one request: the JPEG bytes, or nothing (the scheme answers 404).
// Called exactly once, from any thread.
using FrameAnswer = std::function<void(std::optional<std::string> jpeg)>;

struct SourceFrameRequest {
    FrameAnswer responder;
    std::string dir;            // project folder
    std::string kind;           // "screen" or "camera"; anything else: 404
    double time_ms = 0;         // source time
    std::uint8_t quality = 90;  // 30..100
    std::uint32_t width = 0;    // largest width wanted; 0: the recording's own
};

// Starts the worker on the first call, queues the request and returns at once.
// When the worker has stopped, answers nothing at once.
void queue_source_frame_request(SourceFrameRequest request);

inline constexpr std::size_t kMaxReaderFolders = 3;

// Has the worker close the readers of `dir` (however spelled); later requests
// open them again. Returns at once.
void release_source_frames(const std::string& dir);

// Folders whose readers the worker keeps, for tests: up to date once the
// answer of a later request has come.
std::size_t source_reader_folders();

// The size of the JPEG for a frame of fw × fh when `width` is asked: the
// frame's own size unless 64 <= width < 0.9 × fw; then width rounded down to
// even, and the height in proportion (halves away from zero), rounded down to
// even, at least 2.
struct OutputSize {
    std::uint32_t w = 0, h = 0;
    bool operator==(const OutputSize&) const = default;
};
OutputSize source_frame_size(std::uint32_t fw, std::uint32_t fh, std::uint32_t width);

// Counts running encodings and holds back the one past the limit.
class EncodeSlots {
public:
    explicit EncodeSlots(unsigned limit) : limit_(limit) {}
    void acquire();  // waits while `limit` encodings run
    void release();  // wakes one waiter
    unsigned running();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    unsigned running_ = 0;  // guarded by lock_
    unsigned limit_;
};

}  // namespace kv::srcframes
