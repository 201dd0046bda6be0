// Whether the web views draw through OpenGL (WebKit's accelerated compositing).
//
// Where the only OpenGL of the desktop is drawn by the processor (Mesa's
// llvmpipe under Xvfb, a machine without a graphics driver, a remote
// session), every page canvas drawn through it is several times slower than
// WebKit's own software path, so the views are made with compositing off
// there. With a real graphics driver WebKit keeps its own choice.
//
// KV_ACCEL=on|off (also 1|0) overrides the choice for diagnosis; unset,
// empty or "auto" decides from the renderer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::shell {

enum class Compositing {
    WebKitDefault,  // WebKit's own policy (accelerated where it can)
    On,             // always accelerated
    Off,            // never accelerated
};

struct CompositingChoice {
    Compositing mode = Compositing::WebKitDefault;
    std::string why;  // one line for the log
};

// True for OpenGL renderer names of rasterisers that run on the processor.
bool is_software_renderer(std::string_view gl_renderer);

// The override asked for by the variable's value; nullopt leaves the choice to
// the renderer (unset, "", "auto", or a value it does not know: `known` false).
std::optional<Compositing> compositing_override(const char* value, bool* known = nullptr);

// The choice for the views: the override when there is one, else from the
// renderer (asked only then; nullopt when no OpenGL context could be made).
CompositingChoice choose_compositing(const char* override_value,
                                     const std::function<std::optional<std::string>()>& renderer);

// The choice for one view. Drawn without compositing, a view with a
// transparent background leaves traces of what it drew before where its page
// is not opaque, so such views (the small bars and overlays) keep WebKit's
// choice unless compositing is forced on.
Compositing compositing_for_view(Compositing choice, bool transparent);

// GL_RENDERER of an OpenGL ES context made through EGL on the X display
// `display_name` (nullptr: $DISPLAY), on a connection of its own that is
// closed again; nullopt when EGL offers no context there.
std::optional<std::string> probe_gl_renderer(const char* display_name);

}  // namespace kv::shell
