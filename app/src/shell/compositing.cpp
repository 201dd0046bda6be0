#include "shell/compositing.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace kv::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool has_extension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// The GL_RENDERER of a context made on an initialised display.
std::optional<std::string> renderer_of(EGLDisplay egl) {
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(egl, want, &config, 1, &found) || found < 1) return std::nullopt;
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, attrs);
    if (context == EGL_NO_CONTEXT) return std::nullopt;

    EGLSurface surface = EGL_NO_SURFACE;
    bool current = false;
    if (has_extension(eglQueryString(egl, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        current = eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    if (!current) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(egl, config, size);
        current = surface != EGL_NO_SURFACE && eglMakeCurrent(egl, surface, surface, context);
    }
    std::optional<std::string> name;
    if (current) {
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
        eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
    eglDestroyContext(egl, context);
    return name;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    // Mesa's llvmpipe, softpipe and classic swrast; Google's SwiftShader; the
    // WARP rasteriser behind Mesa's D3D12 driver under WSL.
    static constexpr std::array<std::string_view, 6> kSoftware = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
    const std::string name = lower(gl_renderer);
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

std::optional<Compositing> compositing_override(const char* value, bool* known) {
    if (known) *known = true;
    const std::string v = value ? lower(value) : "";
    if (v == "on" || v == "1") return Compositing::On;
    if (v == "off" || v == "0") return Compositing::Off;
    if (known && !(v.empty() || v == "auto")) *known = false;
    return std::nullopt;
}

CompositingChoice choose_compositing(const char* override_value,
                                     const std::function<std::optional<std::string>()>& renderer) {
    bool known = true;
    if (auto forced = compositing_override(override_value, &known))
        return {*forced, std::string("accelerated compositing ") + (*forced == Compositing::On ? "on" : "off") +
                             " (KV_ACCEL=" + override_value + ")"};
    const std::string note = known ? "" : std::string(" (KV_ACCEL=") + override_value + " not understood)";
    const std::optional<std::string> name = renderer();
    if (!name) return {Compositing::WebKitDefault, "no OpenGL context through EGL; compositing as WebKit decides" + note};
    if (is_software_renderer(*name))
        return {Compositing::Off, "accelerated compositing off: OpenGL is a software renderer (" + *name + ")" + note};
    return {Compositing::WebKitDefault, "accelerated compositing as WebKit decides: OpenGL renderer " + *name + note};
}

Compositing compositing_for_view(Compositing choice, bool transparent) {
    return transparent && choice == Compositing::Off ? Compositing::WebKitDefault : choice;
}

std::optional<std::string> probe_gl_renderer(const char* display_name) {
    Display* x = XOpenDisplay(display_name);
    if (!x) return std::nullopt;
    EGLDisplay egl = EGL_NO_DISPLAY;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display && has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_platform_x11"))
        egl = get_platform_display(EGL_PLATFORM_X11_EXT, x, nullptr);
    if (egl == EGL_NO_DISPLAY) egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
    std::optional<std::string> name;
    if (egl != EGL_NO_DISPLAY) {
        EGLint major = 0, minor = 0;
        if (eglInitialize(egl, &major, &minor)) {
            name = renderer_of(egl);
            eglTerminate(egl);
        }
    }
    eglReleaseThread();
    XCloseDisplay(x);
    return name;
}

}  // namespace kv::shell
