// Keeps an X display busy: a full-screen window whose whole picture changes
// at the given rate (a moving gradient with noise), until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    int screen = DefaultScreen(d);
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    Window win = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
    XSetWindowAttributes a;
    a.override_redirect = True;
    XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
    XMapRaised(d, win);
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(px.data()),
                               unsigned(w), unsigned(h), 32, 0);
    GC gc = XCreateGC(d, win, 0, nullptr);
    std::uint32_t seed = 1;
    auto next = std::chrono::steady_clock::now();
    for (int f = 0;; ++f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                std::uint32_t g = std::uint32_t((x + y + f * 8) & 0xff);
                px[std::size_t(y) * w + x] = (g << 16) | (((g * 3) & 0xff) << 8) | ((seed >> 24) & 0x3f);
            }
        XPutImage(d, win, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XSync(d, False);
        next += std::chrono::microseconds(1'000'000 / fps);
        std::this_thread::sleep_until(next);
    }
}
