#include "proxy/stream_builder.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fs/project_dir.h"
#include "jpeg/jpeg_encoder.h"
#include "media/video_reader.h"
#include "proxy/proxy_files.h"

namespace kv::proxy {
namespace {

constexpr double kFrameStep = 1.0 / 30;    // output frame u stands for u × kFrameStep
constexpr double kLateness = 0.0005;       // a picture may stand this much after its time
constexpr double kCutGap = 2.0;            // a larger jump past a bogus time is cut out
constexpr double kRetryStep = 0.05;        // after a failed read, move this past the last picture
constexpr double kNoRetryNearEnd = 1.5;
constexpr int kMaxRetries = 40;
constexpr double kLongestDuration = 86400;  // a duration counts as known below this

struct FrameJob {
    std::uint64_t index;
    media::SharedFrame frame;
};

struct Encoded {
    std::uint64_t index;
    std::string bytes;  // empty: the picture failed to encode
};

// Shared by the builder and its encoder threads.
struct Channels {
    std::mutex lock;
    std::condition_variable job_ready;   // a job was queued or the queue closed
    std::condition_variable job_taken;   // room in the job queue
    std::condition_variable result_ready;
    std::deque<FrameJob> jobs;            // guarded by lock
    bool jobs_closed = false;             // guarded by lock
    std::deque<Encoded> results;          // guarded by lock
    int live_encoders = 0;                // guarded by lock; results close at 0
};

// Nearest-neighbour copy of a picture of another size into w × h; black when
// any side is 0.
std::vector<std::uint8_t> resample(const media::DecodedFrame& f, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 0);
    const std::uint64_t sw = f.width(), sh = f.height();
    if (!w || !h || !sw || !sh) return out;
    const auto src = f.pixels();
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint64_t sy = std::min(y * sh / h, sh - 1);
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t sx = std::min(x * sw / w, sw - 1);
            std::copy_n(&src[(sy * sw + sx) * 4], 4, &out[(y * w + x) * 4]);
        }
    }
    return out;
}

void run_encoder(Channels& ch, std::uint32_t w, std::uint32_t h, std::uint8_t quality,
                 const PictureEncodeFn& encode) {
    pthread_setname_np(pthread_self(), "kv-proxy-jpeg");
    for (;;) {
        FrameJob job;
        {
            std::unique_lock guard(ch.lock);
            ch.job_ready.wait(guard, [&] { return !ch.jobs.empty() || ch.jobs_closed; });
            if (ch.jobs.empty()) break;
            job = std::move(ch.jobs.front());
            ch.jobs.pop_front();
        }
        ch.job_taken.notify_one();
        std::string bytes;
        {
            Result<std::string> r = fail("");
            if (job.frame->width() == w && job.frame->height() == h) {
                r = encode(job.frame->pixels(), w, h, quality);
            } else {
                const auto pixels = resample(*job.frame, w, h);
                r = encode(pixels, w, h, quality);
            }
            if (r) bytes = std::move(*r);
        }
        job.frame.reset();
        {
            std::lock_guard guard(ch.lock);
            ch.results.push_back({job.index, std::move(bytes)});
        }
        ch.result_ready.notify_one();
    }
    {
        std::lock_guard guard(ch.lock);
        --ch.live_encoders;
    }
    ch.result_ready.notify_all();
}

// Frame order bookkeeping: encoded pictures waiting for an earlier frame, and
// the runs of frames that repeat the picture before them.
struct Writer {
    explicit Writer(fs::AtomicFile f) : stream(std::move(f)) {}
    fs::AtomicFile stream;
    const std::uint64_t stamp = new_proxy_stamp();
    bool stamped = false;  // the stream's first picture carries the stamp
    std::map<std::uint64_t, std::string> pending;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> repeats;  // [first, end) runs, rising
    std::uint64_t next = 0;
    std::uint64_t offset = 0;
    std::vector<ProxyIndexEntry> index;

    void add_repeats(std::uint64_t first, std::uint64_t end) {
        if (first >= end) return;
        if (!repeats.empty() && repeats.back().second == first)
            repeats.back().second = end;
        else
            repeats.emplace_back(first, end);
    }

    bool take_repeat() {
        while (!repeats.empty() && repeats.front().second <= next) repeats.pop_front();
        if (repeats.empty() || repeats.front().first != next) return false;
        if (++repeats.front().first == repeats.front().second) repeats.pop_front();
        return true;
    }

    // Writes every frame that can now be written in order.
    Outcome write_ready() {
        for (;;) {
            if (take_repeat()) {
                if (!index.empty()) {
                    index.push_back(index.back());
                    ++next;
                    continue;
                }
                // A repeat before any picture has nothing to repeat; drop it.
            }
            auto it = pending.find(next);
            if (it == pending.end()) return ok();
            std::string bytes = std::move(it->second);
            pending.erase(it);
            if (offset == 0 && !bytes.empty()) {
                if (auto with_stamp = stamped_picture(bytes, stamp)) {
                    bytes = std::move(*with_stamp);
                    stamped = true;
                }
            }
            if (auto r = stream.write(bytes); !r) return r;
            index.push_back({offset, offset + bytes.size()});
            offset += bytes.size();
            ++next;
        }
    }
};

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

Result<ProxyStreamMeta> build_proxy_stream_from(media::FrameSource& source,
                                                const StreamSourceInfo& info,
                                                const ProxyStreamTarget& target,
                                                const StreamBuildParams& params,
                                                const ProgressFn& progress) {
    const std::uint32_t w = info.w, h = info.h;
    PictureEncodeFn encode = params.encode;
    if (!encode)
        encode = [](std::span<const std::uint8_t> px, std::uint32_t pw, std::uint32_t ph,
                    std::uint8_t q) { return jpeg::encode_jpeg(px, pw, ph, pw, ph, q); };

    Channels ch;
    std::vector<std::thread> encoders;
    auto stop_encoders = [&] {
        {
            std::lock_guard guard(ch.lock);
            ch.jobs_closed = true;
        }
        ch.job_ready.notify_all();
        for (auto& t : encoders) t.join();
        encoders.clear();
    };
    ch.live_encoders = params.encoder_threads;
    for (int i = 0; i < params.encoder_threads; ++i)
        encoders.emplace_back(run_encoder, std::ref(ch), w, h, params.quality, std::cref(encode));

    auto file = fs::AtomicFile::create(target.dir_fd, target.stream_name);
    if (!file) {
        stop_encoders();
        return std::move(file).take_error();
    }
    Writer out(std::move(*file));

    const double d = info.duration_s;
    const bool known = d > 0 && d < kLongestDuration;
    std::uint64_t u = 0;
    double offset = 0;  // seconds cut out of the time line (bogus jumps only)
    double last = 0;
    int retries = 0;

    auto collect = [&](bool wait) {
        std::unique_lock guard(ch.lock);
        if (wait) ch.result_ready.wait(guard, [&] { return !ch.results.empty() || ch.live_encoders == 0; });
        while (!ch.results.empty()) {
            out.pending[ch.results.front().index] = std::move(ch.results.front().bytes);
            ch.results.pop_front();
        }
        return ch.live_encoders > 0;
    };

    for (;;) {
        const double t = static_cast<double>(u) * kFrameStep;
        media::SharedFrame sample = source.next_frame();
        if (!sample) {
            if (known && last < d - kNoRetryNearEnd && retries < kMaxRetries) {
                ++retries;
                if (source.seek(last + kRetryStep)) continue;
            }
            break;
        }
        const double time = sample->time_s();
        if (!std::isfinite(time)) continue;
        // A pause keeps its place on the time line: the pages map source time
        // straight to proxy frames. Only a jump to an impossible time (past
        // the known end, or beyond a day) is cut out.
        const double adjusted = time - offset;
        const double jump = adjusted - t;
        double effective = adjusted;
        if (jump > kCutGap &&
            (adjusted > kLongestDuration || (known && adjusted > d + kCutGap))) {
            offset += jump;
            effective = t;
        }
        if (t > effective + kLateness) {
            last = time;
            continue;
        }
        {
            std::unique_lock guard(ch.lock);
            ch.job_taken.wait(guard, [&] {
                return ch.jobs.size() < params.queued_jobs || ch.live_encoders == 0;
            });
            if (ch.live_encoders == 0) {
                guard.unlock();
                stop_encoders();
                return fail("sending on a closed channel");
            }
            ch.jobs.push_back({u, std::move(sample)});
        }
        ch.job_ready.notify_one();
        ++u;
        const std::uint64_t first_repeat = u;
        while (static_cast<double>(u) * kFrameStep <= effective + kLateness) ++u;
        out.add_repeats(first_repeat, u);
        collect(false);
        if (auto r = out.write_ready(); !r) {
            stop_encoders();
            return std::move(r).take_error();
        }
        if (known && progress) progress(std::clamp(time / d, 0.0, 1.0));
        last = time;
    }

    {
        std::lock_guard guard(ch.lock);
        ch.jobs_closed = true;
    }
    ch.job_ready.notify_all();
    while (collect(true)) {
    }
    stop_encoders();
    collect(false);
    if (auto r = out.write_ready(); !r) return std::move(r).take_error();
    if (out.index.empty()) return fail("no frames were decoded");

    auto idx = fs::AtomicFile::create(target.dir_fd, target.index_name);
    if (!idx) return std::move(idx).take_error();
    const auto stamp = out.stamped ? std::optional<std::uint64_t>(out.stamp) : std::nullopt;
    if (auto r = idx->write(write_proxy_index(out.index, stamp)); !r) return std::move(r).take_error();
    if (auto r = commit_proxy_pair(target.dir_fd, out.stream, *idx); !r) return std::move(r).take_error();
    return ProxyStreamMeta{out.index.size(), kProxyFps, w, h};
}

Result<ProxyStreamMeta> build_proxy_stream(const std::string& source_path,
                                           const std::string& display_path,
                                           const ProxyStreamTarget& target,
                                           const StreamBuildParams& params,
                                           const ProgressFn& progress) {
    auto reader = media::VideoReader::open(source_path, true, params.width);
    if (!reader) return std::move(reader).take_error();
    media::VideoReader& r = **reader;
    std::fprintf(stderr, "[proxy] %s -> %ux%u (source %ux%u, %ss)\n", display_path.c_str(),
                 r.out_width(), r.out_height(), r.src_width(), r.src_height(),
                 one_decimal(r.duration_s()).c_str());
    return build_proxy_stream_from(r, {r.out_width(), r.out_height(), r.duration_s()}, target,
                                   params, progress);
}

}  // namespace kv::proxy
