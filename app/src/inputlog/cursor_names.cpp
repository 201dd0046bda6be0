#include "inputlog/cursor_names.h"

namespace kv::inputlog {

std::uint8_t cursor_kind_from_name(std::string_view name)
{
    struct Entry {
        std::string_view name;
        std::uint8_t kind;
    };
    static constexpr Entry table[] = {
        {"xterm", 1}, {"text", 1}, {"ibeam", 1}, {"vertical-text", 1},
        {"hand", 2}, {"hand1", 2}, {"hand2", 2}, {"pointer", 2}, {"pointing_hand", 2},
        {"crosshair", 3}, {"cross", 3}, {"tcross", 3}, {"cross_reverse", 3},
        {"fleur", 4}, {"move", 4}, {"all-scroll", 4}, {"size_all", 4}, {"grab", 4}, {"openhand", 4},
        {"sb_h_double_arrow", 6}, {"h_double_arrow", 6}, {"ew-resize", 6}, {"col-resize", 6}, {"size_hor", 6},
        {"e-resize", 6}, {"w-resize", 6}, {"left_side", 6}, {"right_side", 6},
        {"sb_v_double_arrow", 7}, {"v_double_arrow", 7}, {"ns-resize", 7}, {"row-resize", 7}, {"size_ver", 7},
        {"n-resize", 7}, {"s-resize", 7}, {"top_side", 7}, {"bottom_side", 7},
        {"not-allowed", 8}, {"crossed_circle", 8}, {"forbidden", 8}, {"no-drop", 8}, {"circle", 8},
    };
    for (const auto& e : table)
        if (e.name == name)
            return e.kind;
    return 0;
}

}  // namespace kv::inputlog
