// Media pipeline benchmarks, each beside the command-line tool doing the same
// work in the same run. Needs the recordings of make_fixtures.sh in
// $KV_BENCH_DIR; run.sh does everything.
//
//   BM_ProxyBuild        proxy of the 60 s 1080p60 recording (1280 px, quality
//                        62) vs `ffmpeg -vf fps=30,scale=1280:720 -c:v mjpeg`
//                        at the -q:v whose pictures come closest in size
//   BM_SourceFrames*     full-size JPEG at quality 90 through the source-frame
//                        worker, one request at a time: random times and
//                        scrubbing forward in 100 ms steps, vs
//                        `ffmpeg -ss T -i … -frames:v 1`
//   BM_JpegEncode        encode_jpeg megapixels/s vs tjbench on the same picture
//   BM_Leveller          levelling one hour of AAC microphone audio
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "fs/project_dir.h"
#include "jpeg/jpeg_encoder.h"
#include "levelmic/level_mic.h"
#include "media/audio_decode.h"
#include "media/video_reader.h"
#include "proxy/stream_builder.h"
#include "srcframes/source_frames.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string bench_file(const char* name) {
    const char* dir = std::getenv("KV_BENCH_DIR");
    const std::string p = std::string(dir ? dir : "/tmp/kv-media-bench") + "/" + name;
    if (!stdfs::exists(p)) {
        std::fprintf(stderr, "missing %s: run bench/media/make_fixtures.sh\n", p.c_str());
        std::exit(1);
    }
    return p;
}

std::string temp_dir(const char* hint) {
    std::string pattern = (stdfs::temp_directory_path() / "kv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::exit(1);
    const std::string dir = pattern + "/" + hint;
    stdfs::create_directories(dir);
    return dir;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double self_peak_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

struct ToolRun {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

// Runs a tool, its output discarded, and measures wall time and peak memory.
ToolRun run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ToolRun r;
    const auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = seconds_since(t0);
    r.peak_mb = ru.ru_maxrss / 1024.0;
    r.status = status;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// Output of a tool as text.
std::string tool_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double idx = p * (v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(idx);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (idx - lo);
}

void BM_ProxyBuild(benchmark::State& state) {
    const std::string src = bench_file("screen-1080p60.mp4");
    for (auto _ : state) {
        const std::string dir = temp_dir("Proxy.kestrelvane");
        auto d = kv::fs::ProjectDir::open(dir);
        kv::proxy::StreamBuildParams params;
        params.width = 1280;
        params.quality = 62;
        const auto t0 = Clock::now();
        auto meta = kv::proxy::build_proxy_stream(src, src, {d->fd(), "proxy-screen.kvi", "proxy-screen.idx"},
                                                  params, {});
        const double ours = seconds_since(t0);
        if (!meta) {
            state.SkipWithError(meta.error().c_str());
            return;
        }
        const double ours_peak = self_peak_mb();
        const double ours_bytes = double(stdfs::file_size(dir + "/proxy-screen.kvi")) / meta->n;

        // The ffmpeg quality scale differs: take the -q:v whose pictures are
        // closest in size to ours, judged on the first 3 s.
        int best_q = 2;
        double best_diff = 1e300;
        const std::string probe = dir + "/probe.mjpeg";
        for (int q = 2; q <= 12; ++q) {
            run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-t", "3", "-i", src, "-vf",
                      "fps=30,scale=1280:720:flags=bicubic", "-c:v", "mjpeg", "-q:v", std::to_string(q),
                      "-f", "mjpeg", probe});
            const double per = double(stdfs::file_size(probe)) / 90;
            if (std::abs(per - ours_bytes) < best_diff) best_diff = std::abs(per - ours_bytes), best_q = q;
        }
        const std::string out = dir + "/ffmpeg.mjpeg";
        ToolRun ff = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-vf",
                               "fps=30,scale=1280:720:flags=bicubic", "-c:v", "mjpeg", "-q:v",
                               std::to_string(best_q), "-f", "mjpeg", out});
        const double ff_bytes = double(stdfs::file_size(out)) / (meta->n);
        state.SetIterationTime(ours);
        state.counters["frames"] = double(meta->n);
        state.counters["ours_s"] = ours;
        state.counters["ffmpeg_s"] = ff.seconds;
        state.counters["ratio"] = ours / ff.seconds;
        state.counters["ours_peak_MB"] = ours_peak;
        state.counters["ffmpeg_peak_MB"] = ff.peak_mb;
        state.counters["ours_KB_frame"] = ours_bytes / 1024;
        state.counters["ffmpeg_KB_frame"] = ff_bytes / 1024;
        state.counters["ffmpeg_q"] = best_q;
        stdfs::remove_all(stdfs::path(dir).parent_path());
    }
}
BENCHMARK(BM_ProxyBuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One request through the worker; returns milliseconds until the answer.
double request_ms(const std::string& dir, double t_ms, std::size_t* bytes = nullptr) {
    std::promise<std::size_t> answered;
    auto fut = answered.get_future();
    const auto t0 = Clock::now();
    kv::srcframes::queue_source_frame_request(
        {[&answered](std::optional<std::string> jpeg) { answered.set_value(jpeg ? jpeg->size() : 0); }, dir,
         "screen", t_ms, 90, 0});
    const std::size_t n = fut.get();
    if (bytes) *bytes = n;
    return seconds_since(t0) * 1000;
}

std::string srcframes_project() {
    const std::string dir = temp_dir("Src.kestrelvane");
    stdfs::create_symlink(bench_file("screen-1080p60.mp4"), dir + "/screen.mp4");
    std::ofstream(dir + "/project.json") << R"({"media":{"screen":"screen.mp4"}})";
    return dir;
}

void source_frames(benchmark::State& state, const std::vector<double>& times_ms, bool compare) {
    const std::string src = bench_file("screen-1080p60.mp4");
    for (auto _ : state) {
        const std::string dir = srcframes_project();
        const double open_ms = request_ms(dir, times_ms.front());
        std::vector<double> ours;
        std::size_t bytes = 0;
        for (double t : times_ms) ours.push_back(request_ms(dir, t, &bytes));
        state.counters["requests"] = double(ours.size());
        state.counters["first_ms"] = open_ms;
        state.counters["median_ms"] = percentile(ours, 0.5);
        state.counters["p95_ms"] = percentile(ours, 0.95);
        state.counters["KB"] = bytes / 1024.0;
        if (compare) {
            std::vector<double> ff;
            const std::string out = dir + "/ff.jpg";
            for (std::size_t i = 0; i < std::min<std::size_t>(20, times_ms.size()); ++i) {
                char ss[32];
                std::snprintf(ss, sizeof ss, "%.3f", times_ms[i] / 1000);
                ff.push_back(run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", ss, "-i", src,
                                       "-frames:v", "1", "-q:v", "2", out})
                                 .seconds * 1000);
            }
            state.counters["ffmpeg_median_ms"] = percentile(ff, 0.5);
            state.counters["ffmpeg_p95_ms"] = percentile(ff, 0.95);
        }
        state.counters["peak_MB"] = self_peak_mb();
        state.SetIterationTime(percentile(ours, 0.5) / 1000);
    }
}

void BM_SourceFramesRandom(benchmark::State& state) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> t(0, 59900);
    std::vector<double> times(100);
    for (double& x : times) x = t(rng);
    source_frames(state, times, true);
}
BENCHMARK(BM_SourceFramesRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SourceFramesScrub(benchmark::State& state) {
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) times.push_back(5000 + i * 100.0);
    source_frames(state, times, false);
}
BENCHMARK(BM_SourceFramesScrub)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Picture {
    std::vector<std::uint8_t> bgra;
    std::uint32_t w = 0, h = 0;
};

Picture picture(std::uint32_t max_width) {
    auto r = kv::media::VideoReader::open(bench_file("screen-1080p60.mp4"), true, max_width);
    Picture p;
    if (!r || !(*r)->seek(10.0)) return p;
    auto f = (*r)->next_frame();
    if (!f) return p;
    p.w = f->width(), p.h = f->height();
    p.bgra.assign(f->pixels().begin(), f->pixels().end());
    return p;
}

double tjbench_mpps(const Picture& p, int quality) {
    const std::string ppm = temp_dir("tj") + "/picture.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << p.w << " " << p.h << "\n255\n";
        for (std::size_t i = 0; i < p.bgra.size(); i += 4) out << p.bgra[i + 2] << p.bgra[i + 1] << p.bgra[i];
    }
    const std::string text = tool_output("tjbench " + ppm + " " + std::to_string(quality) +
                                         " -bgrx -subsamp 420 -componly -nowrite -quiet -benchtime 3 -warmup 1");
    // Last line: "BGRX (TD)  4:2:0    90    1920   1080    418.5   70.79   N/A"
    const std::size_t pos = text.find("BGRX");
    double q = 0, w = 0, h = 0, perf = 0;
    if (pos != std::string::npos)
        std::sscanf(text.c_str() + pos, "BGRX (TD) %*s %lf %lf %lf %lf", &q, &w, &h, &perf);
    stdfs::remove_all(stdfs::path(ppm).parent_path().parent_path());
    return perf;
}

void BM_JpegEncode(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto quality = static_cast<std::uint8_t>(state.range(1));
    const Picture p = picture(width);
    if (p.bgra.empty()) {
        state.SkipWithError("no picture");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto j = kv::jpeg::encode_jpeg(p.bgra, p.w, p.h, p.w, p.h, quality);
        bytes = j->size();
        benchmark::DoNotOptimize(bytes);
    }
    const double mp = double(p.w) * p.h / 1e6;
    state.counters["MPps"] = benchmark::Counter(mp * state.iterations(), benchmark::Counter::kIsRate);
    const double tj = tjbench_mpps(p, quality);
    state.counters["tjbench_MPps"] = tj;
    state.counters["KB"] = bytes / 1024.0;
    state.SetLabel(std::to_string(p.w) + "x" + std::to_string(p.h) + " q" + std::to_string(quality));
}
BENCHMARK(BM_JpegEncode)->Args({1920, 90})->Args({1280, 62})->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_Leveller(benchmark::State& state) {
    const std::string src = bench_file("mic-1h.m4a");
    for (auto _ : state) {
        const std::string dir = temp_dir("Level.kestrelvane");
        stdfs::create_symlink(src, dir + "/mic.m4a");
        const auto t0 = Clock::now();
        auto r = kv::levelmic::level_mic_track(dir, "mic.m4a");
        const double total = seconds_since(t0);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        const double peak = self_peak_mb();
        const auto t1 = Clock::now();
        auto track = kv::media::decode_audio(src);
        const double decode = seconds_since(t1);
        const double audio_s = double(track->samples.size()) / track->rate;
        state.SetIterationTime(total);
        state.counters["audio_min"] = audio_s / 60;
        state.counters["total_s"] = total;
        state.counters["decode_s"] = decode;
        state.counters["x_realtime"] = audio_s / total;
        state.counters["peak_MB"] = peak;
        stdfs::remove_all(stdfs::path(dir).parent_path());
    }
}
BENCHMARK(BM_Leveller)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
