#include "inputlog/cursor_names.h"

namespace kv::inputlog {

project::CursorKind cursor_kind_from_name(std::string_view name)
{
    using enum project::CursorKind;
    struct Entry {
        std::string_view name;
        project::CursorKind kind;
    };
    static constexpr Entry table[] = {
        {"xterm", IBeam}, {"text", IBeam}, {"ibeam", IBeam}, {"vertical-text", IBeam},
        {"hand", Pointer}, {"hand1", Pointer}, {"hand2", Pointer}, {"pointer", Pointer}, {"pointing_hand", Pointer},
        {"crosshair", Crosshair}, {"cross", Crosshair}, {"tcross", Crosshair}, {"cross_reverse", Crosshair},
        {"fleur", OpenHand}, {"move", OpenHand}, {"all-scroll", OpenHand}, {"size_all", OpenHand}, {"grab", OpenHand}, {"openhand", OpenHand},
        {"sb_h_double_arrow", ResizeLeftRight}, {"h_double_arrow", ResizeLeftRight}, {"ew-resize", ResizeLeftRight}, {"col-resize", ResizeLeftRight}, {"size_hor", ResizeLeftRight},
        {"e-resize", ResizeLeftRight}, {"w-resize", ResizeLeftRight}, {"left_side", ResizeLeftRight}, {"right_side", ResizeLeftRight},
        {"sb_v_double_arrow", ResizeUpDown}, {"v_double_arrow", ResizeUpDown}, {"ns-resize", ResizeUpDown}, {"row-resize", ResizeUpDown}, {"size_ver", ResizeUpDown},
        {"n-resize", ResizeUpDown}, {"s-resize", ResizeUpDown}, {"top_side", ResizeUpDown}, {"bottom_side", ResizeUpDown},
        {"not-allowed", NotAllowed}, {"crossed_circle", NotAllowed}, {"forbidden", NotAllowed}, {"no-drop", NotAllowed}, {"circle", NotAllowed},
    };
    for (const auto& e : table)
        if (e.name == name)
            return e.kind;
    return Arrow;
}

}  // namespace kv::inputlog
