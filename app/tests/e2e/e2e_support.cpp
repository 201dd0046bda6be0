#include "e2e_support.h"

#include <X11/Xlib.h>

#include <atomic>

namespace kv::test {

struct Animator::Impl {
    Display* d = nullptr;
    Window win = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

Animator::Animator() : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.d = XOpenDisplay(nullptr);
    int screen = DefaultScreen(m.d);
    m.win = XCreateSimpleWindow(m.d, DefaultRootWindow(m.d), 0, 0, unsigned(DisplayWidth(m.d, screen)),
                                unsigned(DisplayHeight(m.d, screen)), 0, 0, 0);
    XSetWindowAttributes a;
    a.override_redirect = True;
    XChangeWindowAttributes(m.d, m.win, CWOverrideRedirect, &a);
    XMapRaised(m.d, m.win);
    XSync(m.d, False);
    m.thread = std::thread([&m] {
        GC gc = XCreateGC(m.d, m.win, 0, nullptr);
        for (unsigned long n = 0; !m.stop.load(); ++n) {
            XSetForeground(m.d, gc, (n * 0x050301) & 0xffffff);
            XFillRectangle(m.d, m.win, gc, 0, 0, 4096, 4096);
            XSync(m.d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XFreeGC(m.d, gc);
    });
}

Animator::~Animator()
{
    impl_->stop.store(true);
    impl_->thread.join();
    XDestroyWindow(impl_->d, impl_->win);
    XCloseDisplay(impl_->d);
}

}  // namespace kv::test
