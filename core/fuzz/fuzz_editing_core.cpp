// Fuzzes the editing core with hand-editable inputs: {"project": ...,
// "log": ..., "fps": n} read through the record readers, then the render
// track, caret following, automatic zoom and idle detection. Beyond "no
// crash": a track that builds has `count` entries in every list, only finite
// values, zoom at least 1 and opacity in [0, 1], and its JSON text parses
// back with that count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input/caret.h"
#include "pace/idle.h"
#include "project/input_log.h"
#include "project/json.h"
#include "project/project.h"
#include "track/render_track.h"
#include "track/slice_map.h"
#include "track/track_json.h"
#include "zoom/auto_zoom.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr double kMaxFuzzFrames = 20000;  // keeps one input fast

void check_track(const kv::track::RenderTrack& t)
{
    const std::size_t n = t.count;
    for (const auto* list : {&t.tSrc, &t.zoom, &t.cx, &t.cy, &t.mx, &t.my, &t.cursorScale, &t.cursorAlpha,
                             &t.cursorRotation, &t.transP, &t.otherTSrc, &t.otherAlpha, &t.layoutMix}) {
        check(list->size() == n);
        for (double v : *list)
            check(std::isfinite(v));
    }
    check(t.cursorKind.size() == n && t.transKind.size() == n && t.layoutCur.size() == n &&
          t.layoutPrev.size() == n && t.layoutCurIdx.size() == n && t.layoutPrevIdx.size() == n);
    for (std::size_t i = 0; i < n; ++i) {
        check(t.zoom[i] >= 1 && t.cursorAlpha[i] >= 0 && t.cursorAlpha[i] <= 1 && t.cursorKind[i] <= 8);
        check(t.transKind[i] <= 6 && t.layoutCur[i] <= 5 && t.layoutPrev[i] <= 5);
    }
    auto parsed = kv::json::parse(kv::track::write_render_track(t));
    check(parsed.ok());
    const kv::json::Value* count = parsed->find("count");
    check(count && count->kind() == kv::json::Value::Kind::U64 && count->as_u64() == n);
    check(parsed->find("tSrc")->as_array().size() == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto doc = kv::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc || doc->kind() != kv::json::Value::Kind::Object)
        return 0;
    kv::project::Project project = kv::project::default_project();
    if (const kv::json::Value* p = doc->find("project")) {
        auto r = kv::project::read_project_value(*p);
        if (!r)
            return 0;
        project = std::move(r).value();
    }
    kv::project::InputLog log;
    if (const kv::json::Value* l = doc->find("log")) {
        auto r = kv::project::read_input_log_value(*l);
        if (!r)
            return 0;
        log = std::move(r).value();
    }
    double fps = 30;
    if (const kv::json::Value* f = doc->find("fps"); f && f->is_number())
        fps = std::min(240.0, std::max(1.0, f->number()));

    kv::input::caret_follow_targets(log);
    kv::project::InputLog again = log;
    kv::input::caret_follow_targets(again);
    check(again == log);

    const double duration = kv::track::SliceMap(project.scene.slices).duration_ms();
    if (duration / 1000 * fps < kMaxFuzzFrames) {
        auto t = kv::track::build_render_track(project, log, fps);
        if (t)
            check_track(*t);
        else
            check(!t.error().empty());
    }

    auto regions = kv::zoom::build_zoom_intervals(log, project.media.durationMs, kv::zoom::auto_zoom_options(2, 500));
    for (std::size_t i = 1; i < regions.size(); ++i)
        check(regions[i - 1].sourceStartMs <= regions[i].sourceStartMs);
    if (std::fabs(project.media.durationMs) < 1e7) {
        auto idle = kv::pace::find_idle_stretches(log, project.media.durationMs, nullptr, 500);
        check(idle.ok());
        for (const auto& s : *idle)
            check(s.endMs - s.startMs >= 500);
    }
    return 0;
}
