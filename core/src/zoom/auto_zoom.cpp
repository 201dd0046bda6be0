#include "zoom/auto_zoom.h"

#include <algorithm>

#include "project/record.h"

namespace kv::zoom {

using project::InputLog;
using project::KeyEvent;
using project::ZoomRegion;

AutoZoomOptions auto_zoom_options(double zoom, double ease_in_ms)
{
    AutoZoomOptions o;
    o.zoom = zoom;
    o.clickPreMs = ease_in_ms + 150.0;
    o.typingPreMs = ease_in_ms + 300.0;
    return o;
}

std::vector<double> collect_key_down_times(const std::vector<KeyEvent>& keys)
{
    std::vector<double> times;
    for (const KeyEvent& k : keys)
        if (k.down)
            times.push_back(k.t);
    return times;
}

std::vector<Interval> merged_zoom_intervals(const InputLog& log, double d, const AutoZoomOptions& o)
{
    std::vector<Interval> all;
    for (const project::ClickEvent& c : log.clicks)
        if (c.down && c.button == project::MouseButton::Left)
            all.push_back({std::max(c.t - o.clickPreMs, 0.0), std::min(c.t + o.clickPostMs, d)});

    std::vector<double> times = collect_key_down_times(log.keys);
    std::sort(times.begin(), times.end());
    for (std::size_t i = 0; i < times.size();) {
        std::size_t e = i + 1;
        while (e < times.size() && times[e] - times[e - 1] <= o.typingMergeMs)
            ++e;
        all.push_back({std::max(times[i] - o.typingPreMs, 0.0), std::min(times[e - 1] + o.typingPostMs, d)});
        i = e;
    }

    std::stable_sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });

    std::vector<Interval> merged;
    for (const Interval& iv : all) {
        if (!merged.empty() && iv.start <= merged.back().end + o.mergeGapMs)
            merged.back().end = std::max(merged.back().end, iv.end);
        else
            merged.push_back(iv);
    }
    return merged;
}

std::vector<ZoomRegion> zoom_regions_from_intervals(const std::vector<Interval>& merged, const AutoZoomOptions& o)
{
    std::vector<ZoomRegion> regions;
    for (const Interval& iv : merged) {
        if (!(iv.end - iv.start >= o.minLengthMs))
            continue;
        ZoomRegion r;
        r.id = "zoom-" + std::to_string(regions.size());
        r.zoom = o.zoom;
        r.kind = project::ZoomKind::FollowCursor;
        r.manualTargetPoint = {0.5, 0.5};
        r.isDisabled = false;
        r.sourceStartMs = iv.start;
        r.sourceEndMs = iv.end;
        r.instant = false;
        r.easeInMs.reset();
        r.easeOutMs.reset();
        regions.push_back(std::move(r));
    }
    return regions;
}

std::vector<ZoomRegion> build_zoom_intervals(const InputLog& log, double duration_ms, const AutoZoomOptions& o)
{
    return zoom_regions_from_intervals(merged_zoom_intervals(log, duration_ms, o), o);
}

std::string write_zoom_regions(const std::vector<ZoomRegion>& regions) { return json::to_text(regions); }

}  // namespace kv::zoom
