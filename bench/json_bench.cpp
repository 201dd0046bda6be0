// Read and write throughput of input.json (an hour of recording) and of a
// large project.json, beside simdjson's DOM parse of the same text and a bare
// std::to_chars loop over the same numbers. Every benchmark counts the bytes
// of the JSON text, so the MB/s figures compare directly.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "project/input_log.h"
#include "project/json.h"
#include "project/project.h"
#include "rng.h"

using namespace kv::project;

namespace {

using kv::bench::Rng;

// One hour: 450,000 moves, 3,000 clicks, 10,000 keys, 1,500 carets. Positions
// are logical pixels of a 1.25-scaled display, so most have fractions.
const InputLog& hour_log()
{
    static const InputLog log = [] {
        InputLog l;
        l.bounds = {0, 0, 1536, 864};
        Rng r;
        const double hour_ms = 3600000.0;
        auto pos = [&](double span) { return static_cast<double>(r.next() % static_cast<std::uint64_t>(span * 1.25)) / 1.25; };
        l.moves.reserve(450000);
        for (int i = 0; i < 450000; ++i)
            l.moves.push_back({hour_ms * i / 450000 + r.unit(), pos(1536), pos(864),
                               static_cast<CursorKind>(r.next() % 3)});
        for (int i = 0; i < 3000; ++i)
            l.clicks.push_back({hour_ms * i / 3000 + r.unit() * 3, pos(1536), pos(864),
                                i % 7 == 0 ? MouseButton::Right : MouseButton::Left, i % 2 == 0});
        for (int i = 0; i < 10000; ++i) {
            bool shortcut = i % 25 == 0;
            l.keys.push_back({hour_ms * i / 10000 + r.unit() * 5, shortcut ? "0" : "49", true,
                              static_cast<std::uint8_t>(shortcut ? 8 : 0), shortcut ? "S" : ""});
        }
        for (int i = 0; i < 1500; ++i)
            l.carets.push_back({hour_ms * i / 1500 + r.unit(), pos(1536), pos(864), 1.6, 17.6});
        return l;
    }();
    return log;
}

std::string data_url(std::size_t bytes, Rng& r)
{
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s = "data:image/png;base64,";
    s.reserve(bytes + s.size());
    while (s.size() < bytes)
        s.push_back(b64[r.next() % 64]);
    return s;
}

// A long edit with a 2 MB watermark and a 4 MB background picture.
const Project& large_project()
{
    static const Project p = [] {
        Project p;
        Rng r;
        p.name = "Big project";
        p.media.durationMs = 3600000;
        for (int i = 0; i < 400; ++i)
            p.scene.slices.push_back({"s" + std::to_string(i), i * 9000.0, i * 9000.0 + 8000 + r.unit(),
                                      1 + (i % 4) * 0.25, 1, false, false, false, i % 9 == 0,
                                      i % 5 ? std::optional<Transition>() : Transition{"dissolve", 700}});
        for (int i = 0; i < 600; ++i)
            p.scene.zooms.push_back({"zoom-" + std::to_string(i), 2, ZoomKind::FollowCursor, {0.5, 0.5}, false,
                                     i * 6000.0 + r.unit(), i * 6000.0 + 2500, false, std::nullopt, std::nullopt});
        for (int i = 0; i < 200; ++i) {
            Annotation a;
            a.id = "a" + std::to_string(i);
            a.sourceStartMs = i * 17000.0;
            a.sourceEndMs = a.sourceStartMs + 3500;
            a.x = r.unit();
            a.y = r.unit();
            a.text = "Label number " + std::to_string(i);
            p.scene.annotations.push_back(a);
        }
        for (int i = 0; i < 1200; ++i) {
            Subtitle s{"t" + std::to_string(i), i * 3000.0, i * 3000.0 + 2500,
                       "these are the words of one caption line", {}};
            for (int w = 0; w < 8; ++w)
                s.wordStarts.push_back(s.sourceStartMs + w * 300 + r.unit() * 10);
            p.scene.subtitles.push_back(std::move(s));
        }
        for (int i = 0; i < 40; ++i)
            p.scene.cameraLayouts.push_back({"l" + std::to_string(i), i * 90000.0, i * 90000.0 + 4000, "side-right",
                                             i % 2 ? std::optional<CameraConfig>() : CameraConfig{}});
        for (int i = 0; i < 20; ++i)
            p.scene.musicClips.push_back({"m" + std::to_string(i), "music-1.mp3", "Song", i * 180000.0, 0, 170000,
                                          240000, 500, 1500});
        p.config.watermark.image = data_url(2 << 20, r);
        p.config.styles.background.kind = "image";
        p.config.styles.background.image = data_url(4 << 20, r);
        return p;
    }();
    return p;
}

const std::string& input_text()
{
    static const std::string s = write_input_log(hour_log());
    return s;
}

const std::string& project_text()
{
    static const std::string s = write_project_indented(large_project());
    return s;
}

std::vector<double> log_numbers()
{
    std::vector<double> v;
    const InputLog& l = hour_log();
    for (const auto& m : l.moves)
        v.insert(v.end(), {m.t, m.x, m.y});
    for (const auto& c : l.clicks)
        v.insert(v.end(), {c.t, c.x, c.y});
    for (const auto& k : l.keys)
        v.push_back(k.t);
    for (const auto& c : l.carets)
        v.insert(v.end(), {c.t, c.x, c.y, c.w, c.h});
    return v;
}

void to_chars_loop(benchmark::State& state, const std::vector<double>& numbers, std::size_t text_bytes)
{
    std::string out;
    out.resize(numbers.size() * 25);
    for (auto _ : state) {
        char* p = out.data();
        for (double d : numbers)
            p = std::to_chars(p, p + 25, d).ptr;
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
}

void simdjson_dom(benchmark::State& state, const std::string& text)
{
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- input.json

void BM_InputLogRead(benchmark::State& state)
{
    const std::string& text = input_text();
    for (auto _ : state) {
        auto log = parse_input_log(text);
        benchmark::DoNotOptimize(log.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_InputLogWrite(benchmark::State& state)
{
    const InputLog& log = hour_log();
    std::size_t bytes = input_text().size();
    for (auto _ : state) {
        std::string s = write_input_log(log);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same into a buffer kept from one run to the next: the formatting alone,
// without the page faults of 30 MB of fresh memory (costly on this VM).
void BM_InputLogWriteReusedBuffer(benchmark::State& state)
{
    const InputLog& log = hour_log();
    std::size_t bytes = input_text().size();
    std::string s;
    s.reserve(bytes * 2);
    for (auto _ : state) {
        s.clear();
        write_input_log(log, s);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_InputLogParseValue(benchmark::State& state)
{
    const std::string& text = input_text();
    for (auto _ : state) {
        auto v = kv::json::parse(text);
        benchmark::DoNotOptimize(v.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_InputLogSimdjsonDom(benchmark::State& state) { simdjson_dom(state, input_text()); }

void BM_InputLogToCharsLoop(benchmark::State& state)
{
    static const std::vector<double> numbers = log_numbers();
    to_chars_loop(state, numbers, input_text().size());
}

// ---- project.json

void BM_ProjectRead(benchmark::State& state)
{
    const std::string& text = project_text();
    for (auto _ : state) {
        auto p = parse_project(text);
        benchmark::DoNotOptimize(p.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// The command path: the payload parsed into a Value, then the value reader.
void BM_ProjectReadAsArgument(benchmark::State& state)
{
    static const std::string compact = write_project(large_project());
    for (auto _ : state) {
        auto v = kv::json::parse(compact);
        auto p = read_project_value(*v);
        benchmark::DoNotOptimize(p.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact.size()));
}

void BM_ProjectWriteIndented(benchmark::State& state)
{
    const Project& p = large_project();
    for (auto _ : state) {
        auto s = write_project_file(p);
        benchmark::DoNotOptimize(s.ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * project_text().size()));
}

void BM_ProjectWriteCompact(benchmark::State& state)
{
    const Project& p = large_project();
    std::size_t bytes = write_project(p).size();
    for (auto _ : state) {
        std::string s = write_project(p);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ProjectSimdjsonDom(benchmark::State& state) { simdjson_dom(state, project_text()); }

void BM_ProjectToCharsLoop(benchmark::State& state)
{
    static const std::vector<double> numbers = [] {
        std::vector<double> v;
        auto text = write_project(large_project());
        auto parsed = kv::json::parse(text);
        // Every number of the project, in document order.
        std::vector<const kv::json::Value*> stack{&*parsed};
        while (!stack.empty()) {
            const kv::json::Value* x = stack.back();
            stack.pop_back();
            if (x->is_number())
                v.push_back(x->number());
            else if (x->kind() == kv::json::Value::Kind::Array)
                for (const auto& e : x->as_array())
                    stack.push_back(&e);
            else if (x->kind() == kv::json::Value::Kind::Object)
                for (const auto& m : x->as_object())
                    stack.push_back(&m.second);
        }
        return v;
    }();
    to_chars_loop(state, numbers, project_text().size());
}

}  // namespace

BENCHMARK(BM_InputLogRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputLogWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputLogWriteReusedBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputLogParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputLogSimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputLogToCharsLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectReadAsArgument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectSimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectToCharsLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
