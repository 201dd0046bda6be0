#include "srcframes/source_frames.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <thread>
#include <variant>

#include "fs/project_dir.h"
#include "jpeg/jpeg_encoder.h"
#include "media/media_init.h"
#include "media/video_reader.h"
#include "project/json.h"
#include "srcframes/frame_cursor.h"

namespace kv::srcframes {
namespace {

constexpr unsigned kEncoders = 6;
constexpr unsigned kStatsEvery = 100;

// Process-wide state is made once and never destroyed: the worker and the
// encoder threads live until the process ends.
// A folder whose readers the worker is to close.
struct Release {
    std::string dir;
};
using WorkerJob = std::variant<SourceFrameRequest, Release>;

struct RequestChannel {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<WorkerJob> queue;  // guarded by lock
    bool closed = false;          // guarded by lock: the worker has stopped
};

std::atomic<bool> g_spawned{false};
std::atomic<std::size_t> g_open_folders{0};  // folders with an entry in the worker's cache

RequestChannel& channel() {
    static auto* c = new RequestChannel;
    return *c;
}

EncodeSlots& slots() {
    static auto* s = new EncodeSlots(kEncoders);
    return *s;
}

struct EncodeJob {
    media::SharedFrame frame;
    FrameAnswer responder;
    std::uint32_t width;
    std::uint8_t quality;
};

struct EncodeQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<EncodeJob> jobs;  // guarded by lock; never more than kEncoders
};

EncodeQueue& encode_queue() {
    static auto* q = new EncodeQueue;
    return *q;
}

void encode_source_frame(EncodeJob job) {
    const media::DecodedFrame& f = *job.frame;
    const OutputSize out = source_frame_size(f.width(), f.height(), job.width);
    auto jpeg = jpeg::encode_jpeg(f.pixels(), f.width(), f.height(), out.w, out.h, job.quality);
    slots().release();
    job.responder(jpeg ? std::optional<std::string>(std::move(*jpeg)) : std::nullopt);
    job.frame.reset();
}

void run_encoder() {
    pthread_setname_np(pthread_self(), "kv-srcframe-enc");
    EncodeQueue& q = encode_queue();
    for (;;) {
        EncodeJob job;
        {
            std::unique_lock guard(q.lock);
            q.ready.wait(guard, [&] { return !q.jobs.empty(); });
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        encode_source_frame(std::move(job));
    }
}

// The recording names of a folder's project.json, read again only when the
// file changed (it may carry large embedded images).
struct ProjectMedia {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::optional<std::string> screen, camera;
};

// What the worker keeps of one folder: its recordings' names and a reader for
// each kind asked for.
struct FolderEntry {
    fs::FolderId id;
    ProjectMedia media;
    std::unique_ptr<FrameCursor> screen, camera;
};

class Worker {
public:
    void handle(SourceFrameRequest& req) {
        const auto t0 = std::chrono::steady_clock::now();
        bool chosen = false;  // a frame was looked for (the request got that far)
        media::SharedFrame frame = choose(req, chosen);
        if (chosen)
            decode_sum_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (++count_ % kStatsEvery == 0) {
            std::fprintf(stderr, "[srcframes] %u frames: decode %.1f ms (avg)\n", count_, decode_sum_s_ * 10);
            decode_sum_s_ = 0;
        }
        if (!frame) {
            req.responder(std::nullopt);
            return;
        }
        slots().acquire();
        EncodeQueue& q = encode_queue();
        {
            std::lock_guard guard(q.lock);
            q.jobs.push_back({std::move(frame), std::move(req.responder), req.width, req.quality});
        }
        q.ready.notify_one();
    }

    void release(const std::string& dir) {
        const auto id = fs::folder_id(dir);
        if (!id) return;
        folders_.remove_if([&](const FolderEntry& e) { return e.id == *id; });
        g_open_folders = folders_.size();
    }

private:
    media::SharedFrame choose(const SourceFrameRequest& req, bool& chosen) {
        if (req.kind != "screen" && req.kind != "camera") return nullptr;
        fs::UniqueFd dir(::open(req.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto id = dir ? fs::folder_id(dir.get()) : std::nullopt;
        if (!id) return nullptr;
        FolderEntry& entry = folder(*id);
        const std::optional<std::string> name = recording_name(dir.get(), entry.media, req.kind);
        if (!name) return nullptr;
        std::unique_ptr<FrameCursor>& cursor = req.kind == "camera" ? entry.camera : entry.screen;
        if (!cursor) {
            const std::string path = (std::filesystem::path(req.dir) / *name).string();
            auto reader = media::VideoReader::open(path, false, 0);
            if (!reader) {
                std::fprintf(stderr, "[srcframes] %s: %s\n", path.c_str(), reader.error().c_str());
                return nullptr;
            }
            cursor = std::make_unique<FrameCursor>(std::move(*reader), req.kind == "camera");
        }
        chosen = true;
        return cursor->choose(req.time_ms);
    }

    // The folder's entry, made the most recently used; the least recently
    // used folder beyond kMaxReaderFolders is closed.
    FolderEntry& folder(const fs::FolderId& id) {
        auto it = std::find_if(folders_.begin(), folders_.end(), [&](const FolderEntry& e) { return e.id == id; });
        if (it != folders_.end()) {
            folders_.splice(folders_.begin(), folders_, it);
        } else {
            folders_.push_front(FolderEntry{id, {}, nullptr, nullptr});
            while (folders_.size() > kMaxReaderFolders) folders_.pop_back();
        }
        g_open_folders = folders_.size();
        return folders_.front();
    }

    static std::optional<std::string> recording_name(int dir_fd, ProjectMedia& m, const std::string& kind) {
        fs::UniqueFd fd(::openat(dir_fd, "project.json", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        if (m.dev != st.st_dev || m.ino != st.st_ino || m.size != st.st_size ||
            m.mtime.tv_sec != st.st_mtim.tv_sec || m.mtime.tv_nsec != st.st_mtim.tv_nsec) {
            m = ProjectMedia{st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::nullopt, std::nullopt};
            std::string text;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd.get(), buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    m.size = -1;  // read again next time
                    return std::nullopt;
                }
                if (n == 0) break;
                text.append(buf, static_cast<std::size_t>(n));
            }
            auto parsed = json::parse(text);
            const json::Value* media = parsed ? parsed->find("media") : nullptr;
            auto text_of = [&](const char* k) -> std::optional<std::string> {
                const json::Value* v = media ? media->find(k) : nullptr;
                if (v && v->kind() == json::Value::Kind::String) return v->as_string();
                return std::nullopt;
            };
            m.screen = text_of("screen");
            m.camera = text_of("camera");
        }
        return kind == "camera" ? m.camera : m.screen;
    }

    std::list<FolderEntry> folders_;  // most recently used first
    unsigned count_ = 0;
    double decode_sum_s_ = 0;  // seconds spent choosing frames since the last report
};

void close_channel() {
    RequestChannel& ch = channel();
    std::deque<WorkerJob> left;
    {
        std::lock_guard guard(ch.lock);
        ch.closed = true;
        left.swap(ch.queue);
    }
    for (auto& job : left)
        if (auto* r = std::get_if<SourceFrameRequest>(&job)) r->responder(std::nullopt);
}

void run_worker() {
    pthread_setname_np(pthread_self(), "kv-srcframes");
    media::start_media();
    try {
        for (unsigned i = 0; i < kEncoders; ++i) std::thread(run_encoder).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "[srcframes] failed to spawn thread\n");
        close_channel();
        return;
    }
    Worker worker;
    RequestChannel& ch = channel();
    for (;;) {
        std::optional<WorkerJob> job;
        {
            std::unique_lock guard(ch.lock);
            ch.ready.wait(guard, [&] { return !ch.queue.empty(); });
            job.emplace(std::move(ch.queue.front()));
            ch.queue.pop_front();
        }
        if (auto* req = std::get_if<SourceFrameRequest>(&*job))
            worker.handle(*req);
        else
            worker.release(std::get<Release>(*job).dir);
    }
}

void spawn_srcframes_worker() {
    try {
        std::thread(run_worker).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "spawn srcframes worker: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

void EncodeSlots::acquire() {
    std::unique_lock guard(lock_);
    freed_.wait(guard, [&] { return running_ < limit_; });
    ++running_;
}

void EncodeSlots::release() {
    {
        std::lock_guard guard(lock_);
        --running_;
    }
    freed_.notify_one();
}

unsigned EncodeSlots::running() {
    std::lock_guard guard(lock_);
    return running_;
}

OutputSize source_frame_size(std::uint32_t fw, std::uint32_t fh, std::uint32_t width) {
    if (width >= 64 && static_cast<double>(width) < 0.9 * fw) {
        const std::uint32_t w = width & ~1u;
        const double h = std::round(static_cast<double>(w) * fh / fw);
        const std::uint32_t hh = static_cast<std::uint32_t>(h) & ~1u;
        return {w, std::max(hh, 2u)};
    }
    return {fw, fh};
}

void queue_source_frame_request(SourceFrameRequest request) {
    static std::once_flag once;
    std::call_once(once, [] {
        spawn_srcframes_worker();
        g_spawned = true;
    });
    RequestChannel& ch = channel();
    {
        std::lock_guard guard(ch.lock);
        if (!ch.closed) {
            ch.queue.push_back(std::move(request));
            ch.ready.notify_one();
            return;
        }
    }
    request.responder(std::nullopt);
}

void release_source_frames(const std::string& dir) {
    if (!g_spawned) return;  // nothing was ever opened
    RequestChannel& ch = channel();
    std::lock_guard guard(ch.lock);
    if (ch.closed) return;
    ch.queue.push_back(Release{dir});
    ch.ready.notify_one();
}

std::size_t source_reader_folders() { return g_open_folders; }

}  // namespace kv::srcframes

