// Keeps the program's own windows (the recorder bar, its menu) out of display
// and area recordings. X11 cannot leave a window out of a grab of the root, so
// the part of each grabbed picture that such a window covers is painted again
// from the windows around it: every top-level window gets its own picture
// through the Composite extension (automatic redirection, which the X server
// still shows as usual), and those pictures, bottom to top, without the
// excluded ones, are composited with the Render extension over the covered
// rectangle.
//
// The top-level windows' places, sizes and mapped state are kept from the
// root's structure events (the connection's owner passes them to `note`); only
// the stacking order is asked for at each patch. One patch costs a few round
// trips, and nothing when no excluded window lies in the grabbed region.
//
// Threads: the thread that owns the display connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "capture/geometry.h"

namespace kv::capture {

class ExclusionPatch {
public:
    // Redirects the root's top-level windows and selects its structure events;
    // null when the X server lacks Composite or Render.
    static std::unique_ptr<ExclusionPatch> start(Display* d);
    ~ExclusionPatch();
    ExclusionPatch(const ExclusionPatch&) = delete;
    ExclusionPatch& operator=(const ExclusionPatch&) = delete;

    // Takes in a structure event of the root's children (others are ignored).
    void note(const XEvent& e);

    // In `image` (32 bits a pixel), the grab of `region` of the root, paints
    // what lies under each viewable excluded window (X ids, any of their
    // descendants may be named) within `kept`, the part of the region the
    // video keeps (an area; the area frame covers the whole display).
    void patch(XImage* image, const PixelRect& region, const PixelRect& kept,
               const std::vector<std::uint64_t>& excluded);

private:
    struct Top {
        int x = 0, y = 0, w = 0, h = 0;  // outer rectangle, border included
        bool viewable = false;
        bool input_only = false;
        Visual* visual = nullptr;
    };
    explicit ExclusionPatch(Display* d);
    Top* top(Window w);                   // cached; asked for once
    Window top_of(std::uint64_t xid);     // the root's child that holds `xid` (0: none)
    void paint_under(XImage* image, const PixelRect& region, const PixelRect& cover,
                     const std::vector<Window>& stack, const std::vector<Window>& skip);

    Display* d_;
    Window root_;
    std::map<Window, Top> tops_;
    std::map<std::uint64_t, Window> top_of_;  // excluded id -> its top-level window
};

}  // namespace kv::capture
