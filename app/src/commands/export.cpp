#include "commands/export.h"

#include <malloc.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/files.h"
#include "commands/page_paths.h"
#include "media/export_mux.h"
#include "media/sound_encoder.h"
#include "state/app_state.h"

namespace kv {

// One window's export: its temporary file and, for an MP4, the sound encoder
// and the muxer that write into it. Its lock keeps two calls of a page from
// running it at once.
struct ExportJob {
    std::mutex lock;
    std::optional<ExportFile> file;
    std::unique_ptr<media::SoundEncoder> sound;
    std::uint32_t channels = 0;
    std::unique_ptr<media::ExportMux> mux;
};

namespace cmd {
namespace {

using Exports = std::map<std::string, std::shared_ptr<ExportJob>>;

constexpr std::uint32_t kSoundBitrate = 160'000;
constexpr std::size_t kMaxBatchSamples = 4096;

std::shared_ptr<ExportJob> window_job(const std::string& label) {
    return app_state().exports.with([&](Exports& all) -> std::shared_ptr<ExportJob> {
        auto it = all.find(label);
        return it == all.end() ? nullptr : it->second;
    });
}

std::shared_ptr<ExportJob> take_window_job(const std::string& label) {
    return app_state().exports.with([&](Exports& all) -> std::shared_ptr<ExportJob> {
        auto it = all.find(label);
        if (it == all.end()) return nullptr;
        auto job = std::move(it->second);
        all.erase(it);
        return job;
    });
}

// Hands the packets to the job's muxer.
Outcome mux_packets(ExportJob& job, const media::SoundPackets& packets) {
    std::size_t at = 0;
    for (std::uint32_t size : packets.sizes) {
        if (auto put = job.mux->write_sound(std::string_view(packets.bytes).substr(at, size)); !put) return put;
        at += size;
    }
    return ok();
}

Result<std::string> read_bytes(const json::Value& v) {
    if (v.kind() != json::Value::Kind::Array) return fail("expected an array of bytes");
    std::string out;
    out.reserve(v.as_array().size());
    for (const json::Value& b : v.as_array()) {
        auto byte = json::read_u8(b);
        if (!byte) return std::move(byte).take_error();
        out.push_back(char(*byte));
    }
    return out;
}

// "<size> <timestampUs> <durationUs> <k|d>" for each sample, ";" between.
struct SampleEntry {
    std::uint64_t size = 0;
    std::int64_t timestamp_us = 0;
    std::int64_t duration_us = 0;
    bool key = false;
};

std::optional<std::vector<SampleEntry>> parse_samples(std::string_view text) {
    std::vector<SampleEntry> out;
    while (!text.empty()) {
        std::size_t end = text.find(';');
        std::string_view item = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::uint64_t f[3];
        for (auto& v : f) {
            std::size_t sp = item.find(' ');
            if (sp == std::string_view::npos) return std::nullopt;
            auto n = parse_position(item.substr(0, sp));
            if (!n || *n > (1ull << 50)) return std::nullopt;
            v = *n;
            item.remove_prefix(sp + 1);
        }
        if (item != "k" && item != "d") return std::nullopt;
        out.push_back({f[0], std::int64_t(f[1]), std::int64_t(f[2]), item == "k"});
        if (out.size() > kMaxBatchSamples) return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::uint64_t> parse_position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Answer export_begin(Call& call) {
    std::string path = call.path("path");
    if (!page_may_write_export(path)) return fail(outside_projects_text(path));
    auto file = ExportFile::create(path);
    if (!file) return fail(file.error());
    auto job = std::make_shared<ExportJob>();
    job->file.emplace(std::move(file.value()));
    std::shared_ptr<ExportJob> old;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(call.window_label());
        if (it != all.end()) old = std::move(it->second);
        all.insert_or_assign(call.window_label(), std::move(job));
    });
    return answer_null();  // `old` is removed here, outside the lock
}

Answer export_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto header = call.headers().find("x-position");
    if (header == call.headers().end()) return fail("missing position");
    auto position = parse_position(header->second);
    if (!position) return fail("missing position");
    auto job = window_job(call.window_label());
    if (!job) return fail("no export in progress");
    std::lock_guard hold(job->lock);
    if (job->mux) return fail("the export is being muxed");
    if (auto written = job->file->write_at(call.body(), *position); !written) return fail(written.error());
    return answer_null();
}

namespace {

// The threads that read, decoded and encoded an export's pictures leave
// their heaps full of freed blocks that the allocator keeps for later: after
// a minute of 1080p the app held ~190 MB more than before the export. Once
// an export is over, those pages go back to the system (~80 MB more remain:
// the readers the editor keeps open).
void release_freed_memory() {
    malloc_trim(0);
}

Answer finish_export(Call& call) {
    auto job = take_window_job(call.window_label());
    if (!job) return answer_null();
    std::lock_guard hold(job->lock);
    if (job->sound && job->mux) {
        media::SoundPackets packets;
        if (auto done = job->sound->finish(packets); !done) return fail(done.error());
        if (auto put = mux_packets(*job, packets); !put) return fail(put.error());
        job->sound.reset();
    }
    if (job->mux)
        if (auto done = job->mux->finish(); !done) return fail(done.error());
    // Syncing a large file can take a while: done outside the table's lock.
    if (auto done = job->file->commit(); !done) return fail(done.error());
    return answer_null();
}

}  // namespace

Answer export_end(Call& call) {
    Answer answer = finish_export(call);
    release_freed_memory();
    return answer;
}

Answer export_abort(Call& call) {
    abandon_export(call.window_label());
    release_freed_memory();
    return answer_null();
}

Answer export_sound_begin(Call& call) {
    const std::uint32_t rate = call.record("sampleRate", json::read_u32);
    const std::uint32_t channels = call.record("channels", json::read_u32);
    auto job = window_job(call.window_label());
    if (!job) return fail("no export in progress");
    auto encoder = media::SoundEncoder::open(rate, channels, kSoundBitrate);
    if (!encoder) return fail(encoder.error());
    std::lock_guard hold(job->lock);
    if (job->mux) return fail("the export is being muxed");
    job->sound = std::move(encoder.value());
    job->channels = channels;
    return answer_json("{\"codec\":\"mp4a.40.2\",\"packetFrames\":" + std::to_string(job->sound->packet_frames()) + "}");
}

Answer export_mux_begin(Call& call) {
    media::MuxVideo video;
    video.codec = call.text("codec");
    video.width = call.record("width", json::read_u32);
    video.height = call.record("height", json::read_u32);
    video.fps = call.record("fps", json::read_u32);
    video.description = call.record("description", read_bytes);
    video.samples = call.record("samples", json::read_u64);
    const std::uint64_t sound_packets = call.opt_u32("soundPackets").value_or(0);
    if (auto colour = call.opt_text("primaries")) video.primaries = *colour;
    if (auto colour = call.opt_text("transfer")) video.transfer = *colour;
    if (auto colour = call.opt_text("matrix")) video.matrix = *colour;
    video.full_range = call.opt_bool("fullRange").value_or(false);
    auto job = window_job(call.window_label());
    if (!job) return fail("no export in progress");
    std::lock_guard hold(job->lock);
    if (job->mux) return fail("the export is being muxed");
    std::optional<media::MuxSound> sound;
    if (job->sound) {
        if (sound_packets == 0) return fail("soundPackets: expected the most sound packets");
        sound.emplace();
        sound->rate = job->sound->rate();
        sound->channels = job->channels;
        sound->packet_frames = job->sound->packet_frames();
        sound->description = job->sound->description();
        sound->packets = sound_packets;
    }
    ExportFile* file = &*job->file;
    auto mux = media::ExportMux::open([file](std::string_view bytes, std::uint64_t at) { return file->write_at(bytes, at); },
                                      video, sound);
    if (!mux) return fail(mux.error());
    job->mux = std::move(mux.value());
    return answer_null();
}

Answer export_video_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto header = call.headers().find("x-samples");
    auto samples = header == call.headers().end() ? std::nullopt : parse_samples(header->second);
    if (!samples) return fail("missing samples");
    const std::string& body = call.body();
    std::uint64_t total = 0;
    for (const SampleEntry& e : *samples) total += e.size;
    if (total != body.size()) return fail("the samples do not add up to the body");
    auto job = window_job(call.window_label());
    if (!job) return fail("no export in progress");
    std::lock_guard hold(job->lock);
    if (!job->mux) return fail("the export is not being muxed");
    std::size_t at = 0;
    for (const SampleEntry& e : *samples) {
        auto bytes = std::string_view(body).substr(at, e.size);
        if (auto put = job->mux->write_video(bytes, e.timestamp_us, e.duration_us, e.key); !put) return fail(put.error());
        at += e.size;
    }
    return answer_null();
}

Answer export_sound_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto job = window_job(call.window_label());
    if (!job) return fail("no sound being encoded");
    std::lock_guard hold(job->lock);
    if (!job->sound) return fail("no sound being encoded");
    if (!job->mux) return fail("the export is not being muxed");
    const std::string& body = call.body();
    const std::size_t stride = sizeof(float) * job->channels;
    if (body.size() % stride) return fail("the sound does not end on a whole frame");
    std::vector<float> samples(body.size() / sizeof(float));
    std::memcpy(samples.data(), body.data(), body.size());
    media::SoundPackets packets;
    if (auto written = job->sound->write(samples.data(), body.size() / stride, packets); !written)
        return fail(written.error());
    if (auto put = mux_packets(*job, packets); !put) return fail(put.error());
    return answer_json("{\"packets\":" + std::to_string(packets.sizes.size()) + "}");
}

void abandon_export(const std::string& window_label) {
    auto job = take_window_job(window_label);
    if (!job) return;
    std::lock_guard hold(job->lock);  // a write in flight ends first
    job->mux.reset();
    job->file.reset();
}

void abandon_all_exports() {
    Exports gone = app_state().exports.exchange({});
    for (auto& [label, job] : gone) {
        std::lock_guard hold(job->lock);
        job->mux.reset();
        job->file.reset();
    }
}

}  // namespace cmd
}  // namespace kv
