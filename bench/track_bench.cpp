// The editing core on an hour-long recording: the render track at 60 fps and
// its JSON text, each beside a bare std::to_chars loop that writes the same
// count of numbers (the reference); automatic zoom; idle detection with the
// speech mask streamed from an hour of levelled 48 kHz stereo WAV.
//
// Every benchmark reports the process's peak resident memory so far
// ("peak_MB"); run one filter at a time for per-benchmark peaks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/caret.h"
#include "pace/idle.h"
#include "pace/speech_mask.h"
#include "project/input_log.h"
#include "project/project.h"
#include "track/render_track.h"
#include "track/track_json.h"
#include "zoom/auto_zoom.h"
#include "rng.h"

using namespace kv;
using namespace kv::project;

namespace {

constexpr double kHourMs = 3600000.0;

using bench::Rng;

double peak_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// One hour: 450,000 moves along a random walk (4 s of every 10 s), 3,000 clicks (press and
// release pairs), 10,000 key presses in bursts with some shortcuts, 2,000
// carets of which a third are wide text fields. Caret-processed, as the
// commands see it.
const InputLog& hour_log()
{
    static const InputLog log = [] {
        InputLog l;
        l.bounds = {0, 0, 1536, 864};
        Rng r;
        double x = 700, y = 400;
        l.moves.reserve(450000);
        for (int i = 0; i < 450000; ++i) {
            // Moving for 4 s of every 10 s, resting for the other 6.
            bool moving = i % 1250 < 500;
            x = std::min(1535.0, std::max(0.0, x + (moving ? (r.unit() - 0.5) * 24 : 0)));
            y = std::min(863.0, std::max(0.0, y + (moving ? (r.unit() - 0.5) * 24 : 0)));
            l.moves.push_back({kHourMs * i / 450000, std::round(x * 1.25) / 1.25, std::round(y * 1.25) / 1.25,
                               static_cast<CursorKind>(r.next() % 3)});
        }
        for (int i = 0; i < 1500; ++i) {
            double t = kHourMs * i / 1500 + r.unit() * 1000;
            double cx = r.unit() * 1536, cy = r.unit() * 864;
            l.clicks.push_back({t, cx, cy, i % 9 == 0 ? MouseButton::Right : MouseButton::Left, true});
            l.clicks.push_back({t + 90, cx, cy, i % 9 == 0 ? MouseButton::Right : MouseButton::Left, false});
        }
        // 500 bursts of 20 keys, 150 ms apart.
        for (int b = 0; b < 500; ++b) {
            double t0 = kHourMs * b / 500 + 2000;
            for (int k = 0; k < 20; ++k) {
                bool shortcut = k == 19 && b % 4 == 0;
                const char* code = k % 6 == 5 ? "49" : k % 11 == 10 ? "51" : "0";
                l.keys.push_back({t0 + 150 * k, shortcut ? "0" : code, true, static_cast<std::uint8_t>(shortcut ? 8 : 0),
                                  shortcut ? "S" : ""});
            }
        }
        for (int i = 0; i < 2000; ++i) {
            bool wide = i % 3 == 0;
            l.carets.push_back({kHourMs * i / 2000 + 2100, r.unit() * 1400, r.unit() * 800, wide ? 320.0 : 1.6,
                                wide ? 22.0 : 17.6});
        }
        input::caret_follow_targets(l);
        return l;
    }();
    return log;
}

// 200 clips over the hour (some sped up, a few freeze frames, every fifth cut
// with a transition), 300 zoom regions, 50 camera layouts.
const Project& hour_project()
{
    static const Project p = [] {
        Project p = default_project();
        p.media.durationMs = kHourMs;
        Rng r;
        const char* kinds[] = {"fade", "dissolve", "slide", "zoom", "blur", "flash"};
        for (int i = 0; i < 200; ++i) {
            Slice s = default_slice();
            s.id = "slice-" + std::to_string(i);
            s.sourceStartMs = kHourMs * i / 200 + 500;
            s.sourceEndMs = kHourMs * (i + 1) / 200;
            s.timeScale = i % 10 == 3 ? 2.0 : i % 37 == 0 ? 0.5 : 1.0;
            if (i % 5 == 0)
                s.transition = Transition{kinds[i / 5 % 6], 400 + 100.0 * (i % 7)};
            p.scene.slices.push_back(s);
        }
        for (int i = 0; i < 300; ++i) {
            ZoomRegion z;
            z.id = "zoom-" + std::to_string(i);
            z.sourceStartMs = kHourMs * i / 300 + r.unit() * 2000;
            z.sourceEndMs = z.sourceStartMs + 3000 + r.unit() * 6000;
            z.zoom = 1.5 + r.unit() * 2;
            z.kind = i % 10 == 0 ? ZoomKind::Manual : ZoomKind::FollowCursor;
            z.instant = i % 25 == 0;
            p.scene.zooms.push_back(z);
        }
        const char* layouts[] = {"bubble", "large", "side-right", "hidden", "camera", "side-left"};
        for (int i = 0; i < 50; ++i) {
            CameraLayoutRegion c = default_camera_layout_region();
            c.id = "cam-" + std::to_string(i);
            c.sourceStartMs = kHourMs * i / 50;
            c.sourceEndMs = c.sourceStartMs + 30000;
            c.layout = layouts[i % 6];
            p.scene.cameraLayouts.push_back(c);
        }
        p.config.animations.follow = "edge";
        p.config.cursor.hideNotMovingAfterMs = 3000.0;
        return p;
    }();
    return p;
}

const track::RenderTrack& hour_track()
{
    static const track::RenderTrack t = *track::build_render_track(hour_project(), hour_log(), 60);
    return t;
}

// The numbers of the track's JSON text: 13 double lists, 6 integer lists,
// and the marks.
std::size_t number_count(const track::RenderTrack& t)
{
    return t.count * 19 + t.clicks.size() * 3 + t.keys.size() * 2 + t.combos.size() * 2 + 3;
}

void BM_BuildTrack60(benchmark::State& state)
{
    const Project& p = hour_project();
    const InputLog& log = hour_log();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto t = track::build_render_track(p, log, 60);
        frames = t->count;
        benchmark::DoNotOptimize(t->cx.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_BuildTrack60)->Unit(benchmark::kMillisecond);

void BM_WriteTrackJson(benchmark::State& state)
{
    const track::RenderTrack& t = hour_track();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = track::write_render_track(t);
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["numbers"] = static_cast<double>(number_count(t));
    state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_WriteTrackJson)->Unit(benchmark::kMillisecond);

// Reference: the same count of numbers, each the track's own value, written
// with std::to_chars (shortest form) and a comma into one buffer allocated
// (and touched) once, outside the timing.
void BM_ToCharsReference(benchmark::State& state)
{
    const track::RenderTrack& t = hour_track();
    const std::vector<double>* lists[] = {&t.tSrc,   &t.zoom,           &t.cx,         &t.cy,        &t.mx,
                                          &t.my,     &t.cursorScale,    &t.cursorAlpha, &t.cursorRotation,
                                          &t.transP, &t.otherTSrc,      &t.otherAlpha, &t.layoutMix};
    const std::size_t n = number_count(t);
    std::vector<char> out(n * 26);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* p = out.data();
        for (const auto* list : lists)
            for (double v : *list) {
                p = std::to_chars(p, p + 25, v).ptr;
                *p++ = ',';
            }
        // The integer lists and the marks, as doubles, to keep the count.
        std::size_t rest = n - 13 * t.count;
        for (std::size_t i = 0; i < rest; ++i) {
            p = std::to_chars(p, p + 25, t.tSrc[i % t.count]).ptr;
            *p++ = ',';
        }
        bytes = static_cast<std::size_t>(p - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["numbers"] = static_cast<double>(n);
}
BENCHMARK(BM_ToCharsReference)->Unit(benchmark::kMillisecond);

// Reference for the compute: a pass over the same frames that writes 13
// rounded doubles per frame and does nothing else.
void BM_FrameLoopReference(benchmark::State& state)
{
    const track::RenderTrack& t = hour_track();
    std::vector<std::vector<double>> lists(13, std::vector<double>(t.count));
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.count; ++i)
            for (std::size_t k = 0; k < 13; ++k)
                lists[k][i] = track::round4(static_cast<double>(i) * 1000.0 / 60.0 + static_cast<double>(k));
        benchmark::DoNotOptimize(lists[12].data());
    }
}
BENCHMARK(BM_FrameLoopReference)->Unit(benchmark::kMillisecond);

void BM_AutoZoomHour(benchmark::State& state)
{
    const InputLog& log = hour_log();
    std::size_t regions = 0;
    for (auto _ : state) {
        auto r = zoom::build_zoom_intervals(log, kHourMs, zoom::auto_zoom_options(2, 500));
        regions = r.size();
        std::string json = zoom::write_zoom_regions(r);
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(BM_AutoZoomHour)->Unit(benchmark::kMillisecond);

void BM_CaretFollowHour(benchmark::State& state)
{
    InputLog raw = hour_log();
    for (auto _ : state) {
        state.PauseTiming();
        InputLog l = raw;
        state.ResumeTiming();
        input::caret_follow_targets(l);
        benchmark::DoNotOptimize(l.carets.data());
    }
}
BENCHMARK(BM_CaretFollowHour)->Unit(benchmark::kMillisecond);

// An hour of levelled microphone: 48 kHz, two equal channels, speech-like
// bursts (a tone for 3 s of every 10 s, while the cursor rests) over a quiet
// floor.
const std::filesystem::path& hour_wav()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "kv-bench-mic-leveled-v2.wav";
        const std::uint32_t rate = 48000, frames = rate * 3600;
        if (std::filesystem::exists(p) && std::filesystem::file_size(p) == 44 + std::uint64_t{frames} * 4)
            return p;
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f.write("RIFF", 4);
        u32(36 + frames * 4);
        f.write("WAVEfmt ", 8);
        u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
        f.write("data", 4);
        u32(frames * 4);
        std::vector<std::int16_t> block(2 * rate);
        for (std::uint32_t s = 0; s < 3600; ++s) {
            bool speech = s % 10 >= 5 && s % 10 < 8;
            for (std::uint32_t i = 0; i < rate; ++i) {
                double v = speech ? 12000 * std::sin(i * 0.05) : 200 * std::sin(i * 0.31);
                block[2 * i] = block[2 * i + 1] = static_cast<std::int16_t>(v);
            }
            f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        }
        return p;
    }();
    return path;
}

void BM_FindIdleHour(benchmark::State& state)
{
    const InputLog& log = hour_log();
    const bool speech = state.range(0) != 0;
    if (speech)
        hour_wav();
    std::size_t stretches = 0;
    for (auto _ : state) {
        std::optional<pace::SpeechMask> mask;
        if (speech)
            mask = pace::speech_mask_from_file(hour_wav(), 0, kHourMs);
        auto r = pace::find_idle_stretches(log, kHourMs, mask ? &*mask : nullptr, 500);
        stretches = r->size();
        std::string json = pace::write_idle_stretches(*r);
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["stretches"] = static_cast<double>(stretches);
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_FindIdleHour)->Arg(0)->Arg(1)->ArgNames({"speech"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
