#include "audio/pulse_loopback.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "audio/convert.h"
#include "common/clock.h"
#include "common/step_error.h"

namespace kv::audio {
namespace {

using Clock = std::chrono::steady_clock;

Err pa_fail(const char* label, int err)
{
    return step_error(label, pa_strerror(err), static_cast<std::uint32_t>(err));
}

class PulseStream final : public AudioSource {
public:
    explicit PulseStream(bool microphone) : microphone_(microphone) {}
    ~PulseStream() override
    {
        stop();
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (ml_)
            pa_mainloop_free(ml_);
    }

    Outcome open_loopback(std::chrono::milliseconds timeout);
    Outcome open_microphone(const std::string& wanted, std::chrono::milliseconds timeout);
    std::uint32_t sample_rate() const override { return fmt_.sample_rate; }
    void drain(std::vector<AudioPacket>& out) override;
    void stop() override
    {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }

private:
    // Runs the main loop until `done` holds or the deadline passes.
    bool wait(const std::function<bool()>& done, Clock::time_point deadline);
    // Connects to the server and reads its default output and input.
    Outcome connect(Clock::time_point deadline);
    // Runs `op` until its callback set `done`; "<label>: …" when it cannot.
    Outcome finish_op(pa_operation* op, const bool& done, const char* label, Clock::time_point deadline);
    Outcome start(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map,
                  const char* stream_name, Clock::time_point deadline);

    bool microphone_;
    pa_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    SampleFormat fmt_;
    std::string default_sink_, default_source_;
};

bool PulseStream::wait(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        auto now = Clock::now();
        if (now >= deadline)
            return false;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        if (pa_mainloop_prepare(ml_, int(std::min<long long>(us, 100'000))) < 0)
            return false;
        if (pa_mainloop_poll(ml_) < 0 || pa_mainloop_dispatch(ml_) < 0)
            return false;
    }
    return true;
}

Outcome PulseStream::finish_op(pa_operation* op, const bool& done, const char* label, Clock::time_point deadline)
{
    if (!op)
        return pa_fail(label, pa_context_errno(ctx_));
    bool got = wait([&] { return done; }, deadline);
    pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!got)
        return pa_fail(label, PA_ERR_TIMEOUT);
    return ok();
}

Outcome PulseStream::connect(Clock::time_point deadline)
{
    ml_ = pa_mainloop_new();
    if (!ml_)
        return pa_fail("audio devices", PA_ERR_INTERNAL);
    ctx_ = pa_context_new(pa_mainloop_get_api(ml_), "Kestrelvane");
    if (!ctx_)
        return pa_fail("audio devices", PA_ERR_INTERNAL);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return pa_fail("audio devices", pa_context_errno(ctx_));
    bool ready = wait(
        [&] {
            auto s = pa_context_get_state(ctx_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        deadline);
    if (pa_context_get_state(ctx_) != PA_CONTEXT_READY)
        return pa_fail("audio devices", ready ? pa_context_errno(ctx_) : PA_ERR_TIMEOUT);

    bool done = false;
    struct Seen {
        PulseStream* self;
        bool* done;
    } seen{this, &done};
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* s = static_cast<Seen*>(u);
            if (i && i->default_sink_name)
                s->self->default_sink_ = i->default_sink_name;
            if (i && i->default_source_name)
                s->self->default_source_ = i->default_source_name;
            *s->done = true;
        },
        &seen);
    return finish_op(op, done, "audio devices", deadline);
}

Outcome PulseStream::start(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map,
                           const char* stream_name, Clock::time_point deadline)
{
    if (!pa_sample_spec_valid(&spec))
        return pa_fail("audio format", PA_ERR_INVALID);
    fmt_ = SampleFormat{std::max<std::uint32_t>(spec.channels, 1), spec.rate, 32, true};
    if (map && !(pa_channel_map_valid(map) && map->channels == spec.channels))
        map = nullptr;
    stream_ = pa_stream_new(ctx_, stream_name, &spec, map);
    if (!stream_)
        return pa_fail("audio loopback", pa_context_errno(ctx_));
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.maxlength = std::uint32_t(pa_usec_to_bytes(2'000'000, &spec));
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(10'000, &spec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (microphone_)
        flags = pa_stream_flags_t(flags | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
        return pa_fail("audio capture", pa_context_errno(ctx_));
    bool ready = wait(
        [&] {
            auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        deadline);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return pa_fail("audio start", ready ? pa_context_errno(ctx_) : PA_ERR_TIMEOUT);
    return ok();
}

struct SinkInfo {
    bool done = false;
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor;
};

Outcome PulseStream::open_loopback(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    if (Outcome c = connect(deadline); !c)
        return c;
    if (default_sink_.empty())
        return fail("no audio output device");

    SinkInfo sink;
    pa_operation* op = pa_context_get_sink_info_by_name(
        ctx_, default_sink_.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
            auto* s = static_cast<SinkInfo*>(u);
            if (i && !s->found) {
                s->found = true;
                s->spec = i->sample_spec;
                s->map = i->channel_map;
                if (i->monitor_source_name)
                    s->monitor = i->monitor_source_name;
            }
            if (eol != 0)
                s->done = true;
        },
        &sink);
    if (Outcome o = finish_op(op, sink.done, "audio device", deadline); !o)
        return o;
    if (!sink.found || sink.monitor.empty())
        return fail("no audio output device");
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
    return start(sink.monitor, spec, &sink.map, "system audio", deadline);
}

struct SourceList {
    bool done = false;
    std::vector<InputSource> sources;
    std::vector<pa_sample_spec> specs;
    std::vector<pa_channel_map> maps;
};

Outcome PulseStream::open_microphone(const std::string& wanted, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    if (Outcome c = connect(deadline); !c)
        return c;
    SourceList list;
    pa_operation* op = pa_context_get_source_info_list(
        ctx_,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
            auto* l = static_cast<SourceList*>(u);
            if (i && i->name) {
                l->sources.push_back(InputSource{i->name, i->description ? i->description : ""});
                l->specs.push_back(i->sample_spec);
                l->maps.push_back(i->channel_map);
            }
            if (eol != 0)
                l->done = true;
        },
        &list);
    if (Outcome o = finish_op(op, list.done, "audio device", deadline); !o)
        return o;
    std::string chosen = choose_input_source(list.sources, wanted, default_source_);
    if (chosen.empty())
        return fail("no microphone");
    std::size_t i = 0;
    while (list.sources[i].name != chosen)
        ++i;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kMicRate, list.specs[i].channels};
    return start(chosen, spec, &list.maps[i], "microphone", deadline);
}

void PulseStream::drain(std::vector<AudioPacket>& out)
{
    if (!stream_)
        return;
    for (int i = 0; i < 64 && pa_mainloop_iterate(ml_, 0, nullptr) > 0; ++i) {
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    const std::size_t frame_bytes = pa_frame_size(spec);
    std::size_t readable = pa_stream_readable_size(stream_);
    if (readable == 0 || readable == std::size_t(-1))
        return;
    // What waits in our buffer was captured that long ago. A monitor delivers
    // what the output mixes at the moment it mixes it, as a loopback does (the
    // monitor's own latency is the output's playback delay, which does not
    // apply: the mix is taken before it plays). An input's samples are older
    // by the source's own latency as well, which the server's timing states.
    std::int64_t now = mono_now_100ns();
    pa_usec_t latency = pa_bytes_to_usec(readable, spec);
    pa_usec_t stated = 0;
    int negative = 0;
    if (microphone_ && pa_stream_get_latency(stream_, &stated, &negative) == 0 && !negative)
        latency = std::max(latency, stated);
    std::int64_t t = now - std::int64_t(latency) * 10;
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            break;
        std::size_t frames = bytes / frame_bytes;
        // A hole in the stream (no data) counts as silence.
        out.push_back(AudioPacket{packet_to_stereo(data, frames, fmt_, data == nullptr), t});
        t += std::int64_t(frames) * 10'000'000 / fmt_.sample_rate;
        pa_stream_drop(stream_);
    }
}

}  // namespace

Result<std::unique_ptr<AudioSource>> open_pulse_loopback(std::chrono::milliseconds timeout)
{
    auto src = std::make_unique<PulseStream>(false);
    if (Outcome s = src->open_loopback(timeout); !s)
        return std::move(s).take_error();
    return std::unique_ptr<AudioSource>(std::move(src));
}

std::string choose_input_source(const std::vector<InputSource>& sources, const std::string& wanted,
                                const std::string& default_source)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto find = [&](auto&& match) -> const InputSource* {
        for (const InputSource& s : sources)
            if (match(s))
                return &s;
        return nullptr;
    };
    const InputSource* pick = nullptr;
    if (!wanted.empty()) {
        pick = find([&](const InputSource& s) { return s.description == wanted; });
        if (!pick)
            pick = find([&](const InputSource& s) { return s.name == wanted; });
        if (!pick)
            pick = find([&, w = lower(wanted)](const InputSource& s) { return lower(s.description) == w; });
    }
    if (!pick)
        pick = find([&](const InputSource& s) { return s.name == default_source; });
    if (!pick && !sources.empty())
        pick = &sources.front();
    return pick ? pick->name : std::string();
}

Result<std::unique_ptr<AudioSource>> open_pulse_microphone(const std::string& wanted,
                                                           std::chrono::milliseconds timeout)
{
    auto src = std::make_unique<PulseStream>(true);
    if (Outcome s = src->open_microphone(wanted, timeout); !s)
        return std::move(s).take_error();
    return std::unique_ptr<AudioSource>(std::move(src));
}

}  // namespace kv::audio
