#include "srcframes/source_frames.h"

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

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
struct RequestChannel {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<SourceFrameRequest> queue;  // guarded by lock
    bool closed = false;                   // guarded by lock: the worker has stopped
};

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

private:
    media::SharedFrame choose(const SourceFrameRequest& req, bool& chosen) {
        if (req.kind != "screen" && req.kind != "camera") return nullptr;
        const std::optional<std::string> name = recording_name(req.dir, req.kind);
        if (!name) return nullptr;
        const std::string key = req.dir + "|" + req.kind;
        auto it = cursors_.find(key);
        if (it == cursors_.end()) {
            const std::string path = (std::filesystem::path(req.dir) / *name).string();
            auto reader = media::VideoReader::open(path, false, 0);
            if (!reader) {
                std::fprintf(stderr, "[srcframes] %s: %s\n", path.c_str(), reader.error().c_str());
                return nullptr;
            }
            it = cursors_.emplace(key, std::make_unique<FrameCursor>(std::move(*reader), req.kind == "camera")).first;
        }
        chosen = true;
        return it->second->choose(req.time_ms);
    }

    std::optional<std::string> recording_name(const std::string& dir, const std::string& kind) {
        const std::string path = (std::filesystem::path(dir) / "project.json").string();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        ProjectMedia& m = media_[dir];
        if (m.dev != st.st_dev || m.ino != st.st_ino || m.size != st.st_size ||
            m.mtime.tv_sec != st.st_mtim.tv_sec || m.mtime.tv_nsec != st.st_mtim.tv_nsec) {
            m = ProjectMedia{st.st_dev, st.st_ino, st.st_size, st.st_mtim, std::nullopt, std::nullopt};
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (!in) {
                m.size = -1;  // read again next time
                return std::nullopt;
            }
            auto parsed = json::parse(text.str());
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

    std::unordered_map<std::string, std::unique_ptr<FrameCursor>> cursors_;
    std::unordered_map<std::string, ProjectMedia> media_;
    unsigned count_ = 0;
    double decode_sum_s_ = 0;  // seconds spent choosing frames since the last report
};

void close_channel() {
    RequestChannel& ch = channel();
    std::deque<SourceFrameRequest> left;
    {
        std::lock_guard guard(ch.lock);
        ch.closed = true;
        left.swap(ch.queue);
    }
    for (auto& r : left) r.responder(std::nullopt);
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
        SourceFrameRequest req;
        {
            std::unique_lock guard(ch.lock);
            ch.ready.wait(guard, [&] { return !ch.queue.empty(); });
            req = std::move(ch.queue.front());
            ch.queue.pop_front();
        }
        worker.handle(req);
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
    std::call_once(once, spawn_srcframes_worker);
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

}  // namespace kv::srcframes
