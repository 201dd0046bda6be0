#include "capture/mic_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <limits>
#include <system_error>
#include <vector>

#include "audio/mic_sound.h"
#include "common/thread_name.h"
#include "media/mic_writer.h"

namespace kv::capture {
namespace {

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::max();

std::int64_t position_of(std::int64_t t, std::uint32_t rate)
{
    return static_cast<std::int64_t>(static_cast<__int128>(t) * rate / 10'000'000);
}

struct Shaped {
    std::int64_t time = 0;  // capture time of the first sample
    std::vector<float> mono;
};

}  // namespace

struct MicCapture::Impl {
    std::unique_ptr<audio::AudioSource> source;
    std::unique_ptr<media::MicWriter> writer;
    Clocks clocks;
    std::uint32_t rate = 0;
    audio::MicShaper shaper;
    std::thread thread;
    std::atomic<std::int64_t> origin{kUnset};
    std::atomic<std::int64_t> stop{kUnset};
    std::atomic<bool> quit{false};
    // Thread only until it is joined.
    std::deque<Shaped> waiting;  // captured before the origin was known
    bool anchored = false;
    std::int64_t oldest_delivery = 0;  // the largest age of a packet when it was drained
    double drift_avg = 0;              // stated position − file position, smoothed over about a second
    std::int64_t since_step = 0;       // samples placed since the last step toward the stated times
    std::optional<std::string> error;

    explicit Impl(std::uint32_t r) : rate(r), shaper(r) {}

    void run();
    void place(const Shaped& s, std::int64_t origin, std::int64_t end);
    void note(const Outcome& o)
    {
        if (!o && !error) {
            error = o.error();
            std::fprintf(stderr, "[capture] microphone: %s\n", error->c_str());
        }
    }
};

// Writes `s` at the position of its capture time, up to `end` (a position).
void MicCapture::Impl::place(const Shaped& s, std::int64_t origin, std::int64_t end)
{
    if (error)
        return;
    const std::int64_t pos = position_of(s.time - origin, rate);
    std::int64_t at = writer->written();
    std::int64_t skip = 0;
    const std::int64_t drift = pos - at;
    const std::int64_t n_in = std::int64_t(s.mono.size());
    if (!anchored || std::llabs(drift) > position_of(kMicBreak, rate)) {
        // Until the first samples are in, and after a break, the file
        // follows the capture times exactly.
        if (pos > at) {
            std::int64_t gap = std::min(pos, end) - at;
            if (gap > 0)
                note(writer->write_silence(std::size_t(gap)));
            at = writer->written();
        } else {
            skip = at - pos;
        }
        drift_avg = 0;
        since_step = 0;
    } else {
        // In between it runs on sample by sample, and an offset that lasts
        // is taken back in small steps.
        drift_avg += (double(drift) - drift_avg) * std::min(1.0, double(n_in) / double(rate));
        since_step += n_in;
        const std::int64_t step = std::min<std::int64_t>(std::llabs(std::llround(drift_avg)),
                                                         position_of(kMicStep, rate));
        if (std::fabs(drift_avg) > double(position_of(kMicDriftTolerance, rate)) &&
            since_step >= position_of(kMicStepEvery, rate)) {
            since_step = 0;
            if (drift_avg > 0) {
                note(writer->write_silence(std::size_t(std::min(step, std::max<std::int64_t>(end - at, 0)))));
                at = writer->written();
                drift_avg -= double(step);
            } else {
                skip = step;
                drift_avg += double(step);
            }
        }
    }
    const std::int64_t n = std::min<std::int64_t>(n_in - skip, end - at);
    if (n > 0 && !error) {
        note(writer->write(s.mono.data() + skip, std::size_t(n)));
        anchored = true;
    }
}

void MicCapture::Impl::run()
{
    set_thread_name("kestrelvane-mic");
    std::vector<audio::AudioPacket> raw;
    for (;;) {
        raw.clear();
        source->drain(raw);
        if (!raw.empty())
            oldest_delivery = std::max(oldest_delivery, clocks.mono_100ns() - raw.front().time);
        for (auto& p : raw) {
            Shaped s{p.time, {}};
            shaper.process(p.stereo.data(), p.stereo.size() / 2, s.mono);
            waiting.push_back(std::move(s));
        }
        const std::int64_t o = origin.load();
        const std::int64_t st = stop.load();
        if (o != kUnset) {
            const std::int64_t end =
                st == kUnset ? std::numeric_limits<std::int64_t>::max() : position_of(st - o, rate);
            for (const Shaped& s : waiting)
                place(s, o, end);
            waiting.clear();
            const std::int64_t wait = std::clamp(oldest_delivery + 2'500'000, kMicStopWait, kMicStopWaitMost);
            if (st != kUnset && (error || writer->written() >= end || clocks.mono_100ns() > st + wait)) {
                if (!error && writer->written() < end)
                    note(writer->write_silence(std::size_t(end - writer->written())));
                break;
            }
        } else if (!waiting.empty()) {
            const std::int64_t newest = waiting.back().time;
            while (waiting.size() > 1 && newest - waiting.front().time > kMicKeptBeforeOrigin)
                waiting.pop_front();
        }
        if (quit.load())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    source->stop();
}

MicCapture::MicCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MicCapture::~MicCapture()
{
    if (impl_->thread.joinable()) {
        impl_->quit.store(true);
        impl_->thread.join();
    }
}

Result<std::unique_ptr<MicCapture>> MicCapture::start(std::unique_ptr<audio::AudioSource> source,
                                                      const std::string& path, const Clocks& clocks)
{
    const std::uint32_t rate = source->sample_rate();
    auto writer = media::MicWriter::open(path, rate);
    if (!writer)
        return std::move(writer).take_error();
    auto impl = std::make_unique<Impl>(rate);
    impl->source = std::move(source);
    impl->writer = std::move(*writer);
    impl->clocks = clocks;
    Impl* m = impl.get();
    try {
        impl->thread = std::thread([m] { m->run(); });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return std::unique_ptr<MicCapture>(new MicCapture(std::move(impl)));
}

void MicCapture::set_origin(std::int64_t origin)
{
    impl_->origin.store(origin);
}

void MicCapture::stop_at(std::int64_t stop_time)
{
    impl_->stop.store(stop_time);
}

Outcome MicCapture::finish()
{
    Impl& m = *impl_;
    const bool placed = m.origin.load() != kUnset && m.stop.load() != kUnset;
    if (!placed)
        m.quit.store(true);
    if (m.thread.joinable())
        m.thread.join();
    if (m.error)
        return fail(*m.error);
    if (!placed)
        return fail("finish file: the take has no start or stop");
    return m.writer->finish();
}

}  // namespace kv::capture
