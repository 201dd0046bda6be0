#include "kvscheme/pcm_server.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/page_paths.h"
#include "common/thread_name.h"
#include "media/audio_decode.h"

namespace kv::kvscheme {
namespace {

constexpr std::size_t kMaxStreams = 4;
constexpr auto kIdleClose = std::chrono::seconds(20);

struct Stream {
    std::unique_ptr<media::AudioStream> reader;
    std::uint64_t used = 0;  // request counter at the last use
};

std::mutex streams_lock;  // held while a stream is looked up and read
std::map<std::string, Stream> streams;
std::uint64_t uses = 0;

shell::HttpResponse text_answer(int status, const std::string& text) {
    shell::HttpResponse r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"},
                 {"Content-Type", "text/plain; charset=utf-8"}};
    r.content_type = "text/plain";
    r.body = text;
    return r;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct Job {
    std::string dir, name;
    std::uint64_t from = 0, n = 0;
    shell::Responder responder;
};

std::mutex jobs_lock;
std::condition_variable jobs_ready;
std::deque<Job> jobs;
bool worker_running = false;

void worker() {
    set_thread_name("kestrelvane-pcm");
    std::unique_lock lock(jobs_lock);
    for (;;) {
        if (jobs.empty()) {
            // Nobody reads: the decoders (and what they hold) are let go.
            if (!jobs_ready.wait_for(lock, kIdleClose, [] { return !jobs.empty(); })) {
                lock.unlock();
                close_pcm_streams();
                lock.lock();
                jobs_ready.wait(lock, [] { return !jobs.empty(); });
            }
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job.responder.respond(pcm_answer(job.dir, job.name, job.from, job.n));
        lock.lock();
    }
}

}  // namespace

shell::HttpResponse pcm_answer(const std::string& dir, const std::string& name, std::uint64_t from, std::uint64_t n) {
    if (!plain_name(name) || !cmd::is_project_folder(dir)) return text_answer(400, "not a file of a project folder");
    n = std::min(n, kMaxPcmFrames);
    const std::string path = (std::filesystem::path(dir) / name).string();

    std::lock_guard guard(streams_lock);
    auto it = streams.find(path);
    if (it != streams.end() && it->second.reader->position() > from) {
        streams.erase(it);  // reading back: start over
        it = streams.end();
    }
    if (it == streams.end()) {
        auto opened = media::AudioStream::open(path);
        if (!opened) return text_answer(422, opened.error());
        if (streams.size() >= kMaxStreams) {
            auto oldest = streams.begin();
            for (auto s = streams.begin(); s != streams.end(); ++s)
                if (s->second.used < oldest->second.used) oldest = s;
            streams.erase(oldest);
        }
        it = streams.emplace(path, Stream{std::move(*opened), 0}).first;
    }
    it->second.used = ++uses;
    media::AudioStream& reader = *it->second.reader;

    std::vector<std::vector<float>> samples;
    auto got = reader.read(from, static_cast<std::size_t>(n), samples);
    if (!got) {
        streams.erase(it);
        return text_answer(422, got.error());
    }
    const std::size_t frames = *got;
    if (frames == 0 && from == 0) {
        streams.erase(it);
        return text_answer(422, "no audio decoded");
    }
    shell::HttpResponse r;
    r.status = 200;
    r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"},
                 {"Content-Type", "application/octet-stream"}};
    r.content_type = "application/octet-stream";
    const unsigned channels = reader.channels();
    r.body.reserve(kPcmHead + std::size_t{channels} * frames * 4);
    put_u32(r.body, reader.rate());
    put_u32(r.body, channels);
    put_u32(r.body, static_cast<std::uint32_t>(frames));
    put_u32(r.body, frames < n ? 1u : 0u);
    put_u32(r.body, static_cast<std::uint32_t>(std::min<std::uint64_t>(reader.stated_frames(), 0xFFFFFFFFu)));
    put_u32(r.body, 0);
    for (unsigned c = 0; c < channels; ++c) {
        const std::size_t at = r.body.size();
        r.body.resize(at + frames * 4);
        std::memcpy(r.body.data() + at, samples[c].data(), frames * 4);  // little-endian hosts only
    }
    if (frames < n) streams.erase(it);  // the track ended: nothing more to read
    return r;
}

void queue_pcm_request(std::string dir, std::string name, std::uint64_t from, std::uint64_t n,
                       shell::Responder responder) {
    std::lock_guard lock(jobs_lock);
    jobs.push_back(Job{std::move(dir), std::move(name), from, n, std::move(responder)});
    if (!worker_running) {
        worker_running = true;
        std::thread(worker).detach();
    }
    jobs_ready.notify_one();
}

std::size_t open_pcm_streams() {
    std::lock_guard guard(streams_lock);
    return streams.size();
}

void close_pcm_streams() {
    std::lock_guard guard(streams_lock);
    streams.clear();
}

}  // namespace kv::kvscheme
