#include "inputlog/pending.h"

#include "capture/geometry.h"

namespace kv::inputlog {

double ms_since(Instant start, Instant t)
{
    if (t < start)
        return 0.0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count();
    return (double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9) * 1000.0;
}

void PointerTracker::observe(PendingLists& log, Instant now, std::int32_t px, std::int32_t py, project::CursorKind shape,
                             bool left_down, bool right_down, const DisplayRecord& d)
{
    double x = capture::to_logical(px, d.x, d.scale);
    double y = capture::to_logical(py, d.y, d.scale);
    if (log.moves.empty() || px != last_x || py != last_y || log.moves.back().cursor != shape) {
        log.moves.push_back(PendingMove{now, x, y, shape});
        last_x = px;
        last_y = py;
    }
    if (!buttons)
        return;
    if (left_down != left) {
        log.clicks.push_back(PendingClick{now, x, y, false, left_down});
        left = left_down;
    }
    if (right_down != right) {
        log.clicks.push_back(PendingClick{now, x, y, true, right_down});
        right = right_down;
    }
}

void ButtonTracker::observe(PendingLists& log, Instant now, unsigned button, bool down, std::int32_t px,
                            std::int32_t py, const DisplayRecord& d)
{
    if (button != 1 && button != 3)
        return;
    bool right = button == 3;
    bool& state = right ? this->right : left;
    if (state == down)
        return;
    state = down;
    log.clicks.push_back(
        PendingClick{now, capture::to_logical(px, d.x, d.scale), capture::to_logical(py, d.y, d.scale), right, down});
}

project::InputLog to_input_log(PendingLists lists, Instant start, const project::Rect& bounds)
{
    project::InputLog log;
    log.bounds = bounds;
    log.moves.reserve(lists.moves.size());
    for (const auto& m : lists.moves)
        log.moves.push_back(project::MoveEvent{ms_since(start, m.at), m.x, m.y, m.cursor});
    for (const auto& c : lists.clicks)
        log.clicks.push_back(project::ClickEvent{ms_since(start, c.at), c.x, c.y,
                                                 c.right ? project::MouseButton::Right : project::MouseButton::Left,
                                                 c.down});
    for (auto& k : lists.keys)
        log.keys.push_back(project::KeyEvent{ms_since(start, k.at), std::move(k.key), true, k.mods, std::move(k.label)});
    for (const auto& c : lists.carets)
        log.carets.push_back(project::CaretEvent{ms_since(start, c.at), c.x, c.y, c.w, c.h});
    return log;
}

bool caret_due(std::uint32_t pass, const std::vector<PendingKey>& keys, Instant now)
{
    if (pass % 7 != 0 || keys.empty())
        return false;
    Instant last = keys.back().at;
    if (last > now)
        return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - last).count() < 2;
}

}  // namespace kv::inputlog
