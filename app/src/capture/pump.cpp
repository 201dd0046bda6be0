#include "capture/pump.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "audio/convert.h"
#include "common/thread_name.h"

namespace kv::capture {
namespace {

std::int64_t position_of(std::int64_t t, std::uint32_t rate)
{
    return static_cast<std::int64_t>(static_cast<__int128>(t) * rate / 10'000'000);
}

std::int64_t time_of(std::int64_t position, std::uint32_t rate)
{
    return static_cast<std::int64_t>(static_cast<__int128>(position) * 10'000'000 / rate);
}

}  // namespace

void write_audio_at(EncoderState& st, std::uint32_t rate, const std::int16_t* samples, std::size_t count,
                    std::int64_t position)
{
    if (!st.writer || rate == 0)
        return;
    std::int64_t e = st.audio_position;
    if (e < position) {
        std::vector<std::int16_t> silence;
        while (e < position) {
            std::int64_t block = std::min<std::int64_t>(rate / 10, position - e);
            silence.assign(std::size_t(block) * 2, 0);
            (void)st.writer->encode_audio(silence.data(), silence.size(), time_of(e, rate));
            e += block;
        }
    }
    std::int64_t skip = std::max<std::int64_t>(e - position, 0);
    if (2 * static_cast<std::uint64_t>(skip) < count) {
        std::size_t rest = count - std::size_t(2 * skip);
        (void)st.writer->encode_audio(samples + 2 * skip, rest, time_of(e, rate));
        e += std::int64_t(rest / 2);
    }
    st.audio_position = e;
}

void pump_audio(EncoderState& st, const std::vector<PcmPacket>& packets, std::int64_t now, bool final)
{
    std::lock_guard lock(st.mu);
    if (!st.origin || st.audio_rate == 0)
        return;
    std::uint32_t rate = st.audio_rate;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();  // no sample reaches past the stop
    if (std::int64_t stop = st.stop_time.load(); stop != kNoStop)
        end = position_of(stop - *st.origin, rate);
    for (const auto& p : packets) {
        std::int64_t at = position_of(p.time - *st.origin, rate);
        if (at >= end)
            continue;
        std::size_t count = p.pcm.size();
        if (end - at < std::int64_t(count / 2))
            count = std::size_t(end - at) * 2;
        write_audio_at(st, rate, p.pcm.data(), count, at);
    }
    std::int64_t target = std::min(position_of(now - *st.origin - (final ? 0 : 2'000'000), rate), end);
    if (st.audio_position < target)
        write_audio_at(st, rate, nullptr, 0, target);
}

void pump_repeat(EncoderState& st, std::int64_t now, std::optional<std::int64_t> queued)
{
    std::lock_guard lock(st.mu);
    if (!st.writer || !st.origin || !st.has_last_frame || st.stop_time.load() != kNoStop)
        return;  // after the stop, the stop itself writes the last frame at its time
    if (queued && *queued - *st.origin > st.last_frame_time)
        return;  // a newer frame is about to be written
    std::int64_t t = now - *st.origin;
    if (t - st.last_frame_time > 5'000'000 && st.writer->encode_last(t)) {
        st.last_frame_time = t;
        ++st.frames_repeated;
    }
}

namespace {

void drain_pcm(audio::AudioSource& src, std::uint32_t stream_rate, std::vector<PcmPacket>& out)
{
    std::vector<audio::AudioPacket> raw;
    src.drain(raw);
    for (auto& p : raw)
        out.push_back(PcmPacket{audio::to_pcm16_stereo(p.stereo.data(), p.stereo.size(), src.sample_rate(),
                                                       stream_rate),
                                p.time});
}

}  // namespace

void run_capture_pump(EncoderState& st, const std::atomic<bool>& stop, audio::AudioSource* loopback,
                      const Clocks& clocks, const FrameQueue* frames)
{
    set_thread_name("kestrelvane-capture-pump");
    std::uint32_t stream_rate = audio::stream_rate_for(loopback ? loopback->sample_rate() : 48000);
    std::vector<PcmPacket> packets;
    while (!stop.load()) {
        if (loopback) {
            packets.clear();
            drain_pcm(*loopback, stream_rate, packets);
            pump_audio(st, packets, clocks.mono_100ns(), false);
        }
        pump_repeat(st, clocks.mono_100ns(), frames ? frames->newest_pending() : std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (loopback) {
        packets.clear();
        drain_pcm(*loopback, stream_rate, packets);
        pump_audio(st, packets, clocks.mono_100ns(), true);
        loopback->stop();
    }
}

}  // namespace kv::capture
