#include "commands/window_cmds.h"

#include "monitors/sources.h"
#include "windows/menu.h"
#include "windows/windows.h"

namespace kv::cmd {
namespace {

Answer answer_outcome(const Outcome& o) {
    if (!o) return fail(o.error());
    return answer_null();
}

}  // namespace

Answer show_recorder(Call&) { return answer_outcome(win::show_recorder_window()); }
Answer show_permissions(Call&) { return answer_outcome(win::show_permissions_window()); }

Answer show_compressor(Call& call) {
    auto input = call.opt_path("input");
    return answer_outcome(win::show_compressor_window(input));
}

Answer open_editor(Call& call) {
    std::string dir = call.path("dir");
    return answer_outcome(win::open_editor(dir));
}

Answer show_area_frame(Call& call) {
    win::FrameRect rect = call.record("rect", win::read_frame_rect);
    auto display_id = call.opt_u32("displayId");
    return answer_outcome(win::show_area_frame(rect, display_id));
}

Answer open_area_picker(Call& call) {
    auto display_id = call.opt_u32("displayId");
    return answer_outcome(win::open_area_picker(display_id));
}

Answer hide_area_frame(Call&) {
    win::hide_area_frame();
    return answer_null();
}

Answer close_area_picker(Call&) {
    win::close_area_picker();
    return answer_null();
}

Answer open_menu_window(Call& call) {
    json::Value items = call.any("items");
    double left = call.f64("left");
    return answer_outcome(win::open_menu_window(items, left));
}

Answer menu_show(Call& call) {
    double width = call.f64("width");
    double height = call.f64("height");
    return answer_outcome(win::menu_show(width, height));
}

Answer menu_take_items(Call&) {
    auto items = win::menu_take_items();
    if (!items) return answer_null();
    return answer_json(json::to_compact(*items));
}

Answer close_menu_window(Call&) {
    win::close_menu_window();
    return answer_null();
}

Answer resize_bar(Call& call) {
    double w = call.f64("w");
    double h = call.f64("h");
    return answer_outcome(win::resize_bar(w, h));
}

Answer list_sources(Call&) { return answer_json(mon::write_capture_sources(mon::list_sources())); }

}  // namespace kv::cmd
