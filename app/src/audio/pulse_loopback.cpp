#include "audio/pulse_loopback.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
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

class PulseLoopback final : public AudioSource {
public:
    ~PulseLoopback() override
    {
        stop();
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (ml_)
            pa_mainloop_free(ml_);
    }

    Outcome open(std::chrono::milliseconds timeout);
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

    pa_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    SampleFormat fmt_;
};

bool PulseLoopback::wait(const std::function<bool()>& done, Clock::time_point deadline)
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

struct ServerInfo {
    bool done = false;
    std::string default_sink;
};

struct SinkInfo {
    bool done = false;
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string monitor;
};

Outcome PulseLoopback::open(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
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

    ServerInfo server;
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* s = static_cast<ServerInfo*>(u);
            if (i && i->default_sink_name)
                s->default_sink = i->default_sink_name;
            s->done = true;
        },
        &server);
    if (!op)
        return pa_fail("audio devices", pa_context_errno(ctx_));
    bool got = wait([&] { return server.done; }, deadline);
    pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!got)
        return pa_fail("audio devices", PA_ERR_TIMEOUT);
    if (server.default_sink.empty())
        return fail("no audio output device");

    SinkInfo sink;
    op = pa_context_get_sink_info_by_name(
        ctx_, server.default_sink.c_str(),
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
    if (!op)
        return pa_fail("audio device", pa_context_errno(ctx_));
    got = wait([&] { return sink.done; }, deadline);
    pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!got)
        return pa_fail("audio device", PA_ERR_TIMEOUT);
    if (!sink.found || sink.monitor.empty())
        return fail("no audio output device");

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
    if (!pa_sample_spec_valid(&spec))
        return pa_fail("audio format", PA_ERR_INVALID);
    fmt_ = SampleFormat{std::max<std::uint32_t>(spec.channels, 1), spec.rate, 32, true};

    const pa_channel_map* map = pa_channel_map_valid(&sink.map) && sink.map.channels == spec.channels ? &sink.map
                                                                                                        : nullptr;
    stream_ = pa_stream_new(ctx_, "system audio", &spec, map);
    if (!stream_)
        return pa_fail("audio loopback", pa_context_errno(ctx_));
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.maxlength = std::uint32_t(pa_usec_to_bytes(2'000'000, &spec));
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(10'000, &spec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sink.monitor.c_str(), &attr, flags) < 0)
        return pa_fail("audio capture", pa_context_errno(ctx_));
    ready = wait(
        [&] {
            auto s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        deadline);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return pa_fail("audio start", ready ? pa_context_errno(ctx_) : PA_ERR_TIMEOUT);
    return ok();
}

void PulseLoopback::drain(std::vector<AudioPacket>& out)
{
    if (!stream_)
        return;
    for (int i = 0; i < 64 && pa_mainloop_iterate(ml_, 0, nullptr) > 0; ++i) {
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    const std::size_t frame_bytes = pa_frame_size(pa_stream_get_sample_spec(stream_));
    std::size_t readable = pa_stream_readable_size(stream_);
    if (readable == 0 || readable == std::size_t(-1))
        return;
    // A monitor delivers what the output mixes at the moment it mixes it,
    // as a loopback does; what waits in our buffer was captured that long ago.
    // (The monitor's own latency is the output's playback delay, which does
    // not apply: the mix is taken before it plays.)
    std::int64_t now = mono_now_100ns();
    pa_usec_t latency = pa_bytes_to_usec(readable, pa_stream_get_sample_spec(stream_));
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
    auto src = std::make_unique<PulseLoopback>();
    if (Outcome s = src->open(timeout); !s)
        return std::move(s).take_error();
    return std::unique_ptr<AudioSource>(std::move(src));
}

}  // namespace kv::audio
