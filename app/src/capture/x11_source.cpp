#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "capture/frame_source.h"
#include "common/clock.h"
#include "common/step_error.h"
#include "common/thread_name.h"
#include "x11/x11.h"

namespace kv::capture {
namespace {

Err x_fail(const char* label, Display* d, int code)
{
    return step_error(label, x11::error_text(d, code), static_cast<std::uint32_t>(code));
}

class X11Source final : public FrameSource {
public:
    X11Source(x11::DisplayPtr dpy, const X11SourceParams& p, FrameHandler h)
        : dpy_(std::move(dpy)), p_(p), handler_(std::move(h))
    {
    }
    ~X11Source() override
    {
        close();
        release_image();
        Display* d = dpy_.get();
        if (damage_)
            XDamageDestroy(d, damage_);
        if (p_.window) {
            x11::ErrorTrap trap(d);  // the window may be gone
            if (pixmap_)
                XFreePixmap(d, pixmap_);
            if (redirected_)
                XCompositeUnredirectWindow(d, target_, CompositeRedirectAutomatic);
            XSelectInput(d, target_, NoEventMask);
        }
        if (stop_fd_ >= 0)
            ::close(stop_fd_);
    }

    Outcome open();
    void close() override
    {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!write(stop_fd_, &one, sizeof one);
            thread_.join();
        }
    }

private:
    Outcome bind_window();
    Outcome create_image(int w, int h, Visual* visual, int depth, const char* label);
    void release_image();
    bool grab();
    void run();

    x11::DisplayPtr dpy_;
    X11SourceParams p_;
    FrameHandler handler_;
    Window root_ = 0, target_ = 0;
    bool use_shm_ = true;
    bool redirected_ = false;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    Pixmap pixmap_ = 0;
    int width_ = 0, height_ = 0;
    Damage damage_ = 0;
    int damage_event_ = -1;
    int stop_fd_ = -1;
    std::thread thread_;
};

Outcome X11Source::create_image(int w, int h, Visual* visual, int depth, const char* label)
{
    Display* d = dpy_.get();
    release_image();
    width_ = w;
    height_ = h;
    if (use_shm_) {
        image_ = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &shm_, unsigned(w), unsigned(h));
        if (image_) {
            shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * unsigned(h), IPC_CREAT | 0600);
            if (shm_.shmid >= 0) {
                shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                shm_.readOnly = False;
                bool attached = false;
                if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
                    x11::ErrorTrap trap(d);
                    XShmAttach(d, &shm_);
                    attached = !trap.check();
                }
                // Marked for removal at once: the segment cannot outlive us.
                shmctl(shm_.shmid, IPC_RMID, nullptr);
                if (attached)
                    return ok();
                if (shm_.shmaddr != reinterpret_cast<char*>(-1))
                    shmdt(shm_.shmaddr);
            }
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        std::fprintf(stderr, "[capture] shared memory unavailable, grabbing without it\n");
        use_shm_ = false;
    }
    // Without shared memory each grab makes its own image (XGetImage).
    if (depth != 24 && depth != 32)
        return step_error(label, "unsupported pixel depth", static_cast<std::uint32_t>(depth));
    return ok();
}

void X11Source::release_image()
{
    if (!image_)
        return;
    if (use_shm_) {
        XShmDetach(dpy_.get(), &shm_);
        XSync(dpy_.get(), False);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
}

Outcome X11Source::bind_window()
{
    Display* d = dpy_.get();
    x11::ErrorTrap trap(d);
    if (pixmap_) {
        XFreePixmap(d, pixmap_);
        pixmap_ = 0;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, target_, &a) || trap.check())
        return x_fail("capture window", d, trap.code() ? trap.code() : BadWindow);
    if (a.map_state != IsViewable) {
        width_ = height_ = 0;
        return ok();  // no content until it is shown
    }
    Pixmap pm = XCompositeNameWindowPixmap(d, target_);
    if (trap.check())
        return x_fail("capture window", d, trap.code());
    pixmap_ = pm;
    Window r;
    int x, y;
    unsigned w, h, bw, depth;
    if (!XGetGeometry(d, pixmap_, &r, &x, &y, &w, &h, &bw, &depth) || trap.check())
        return x_fail("capture size", d, trap.code() ? trap.code() : BadDrawable);
    return create_image(int(w), int(h), a.visual, int(depth), "frame pool");
}

Outcome X11Source::open()
{
    Display* d = dpy_.get();
    root_ = DefaultRootWindow(d);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(d, &major, &minor, &pixmaps);
    int ev = 0, er = 0;
    bool has_damage = XDamageQueryExtension(d, &ev, &er);
    if (has_damage)
        damage_event_ = ev + XDamageNotify;
    else
        std::fprintf(stderr, "[capture] no DAMAGE extension, grabbing at the frame rate\n");

    if (p_.window) {
        if (!XCompositeQueryExtension(d, &ev, &er))
            return step_error("screen capture", "the X server has no Composite extension", 0);
        target_ = static_cast<Window>(p_.window_id);
        {
            x11::ErrorTrap trap(d);
            XSelectInput(d, target_, StructureNotifyMask);
            XCompositeRedirectWindow(d, target_, CompositeRedirectAutomatic);
            if (trap.check())
                return x_fail("capture window", d, trap.code());
            redirected_ = true;
        }
        if (Outcome s = bind_window(); !s)
            return s;
        if (has_damage) {
            x11::ErrorTrap trap(d);
            damage_ = XDamageCreate(d, target_, XDamageReportNonEmpty);
            if (trap.check())
                return x_fail("capture session", d, trap.code());
        }
    } else {
        int screen = DefaultScreen(d);
        PixelRect r = p_.region;
        if (r.width() <= 0 || r.height() <= 0 || r.left < 0 || r.top < 0 ||
            r.right > DisplayWidth(d, screen) || r.bottom > DisplayHeight(d, screen))
            return step_error("capture display", "the display lies outside the screen",
                              static_cast<std::uint32_t>(BadMatch));
        if (Outcome s = create_image(r.width(), r.height(), DefaultVisual(d, screen), DefaultDepth(d, screen),
                                    "frame pool");
            !s)
            return s;
        if (has_damage) {
            x11::ErrorTrap trap(d);
            damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
            if (trap.check())
                return x_fail("capture session", d, trap.code());
        }
    }
    if (image_ && (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst || image_->red_mask != 0xff0000))
        return step_error("frame pool", "unsupported pixel format", static_cast<std::uint32_t>(image_->bits_per_pixel));
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0)
        return step_error("start capture", std::strerror(errno), static_cast<std::uint32_t>(errno));
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return step_error("start capture", e.what(), static_cast<std::uint32_t>(e.code().value()));
    }
    return ok();
}

bool X11Source::grab()
{
    Display* d = dpy_.get();
    if (p_.window && (!pixmap_ || width_ <= 0 || height_ <= 0))
        return false;
    Drawable src = p_.window ? pixmap_ : root_;
    int x = p_.window ? 0 : p_.region.left, y = p_.window ? 0 : p_.region.top;
    std::int64_t time = mono_now_100ns();
    x11::ErrorTrap trap(d);
    XImage* img = image_;
    bool own = false;
    if (use_shm_) {
        if (!XShmGetImage(d, src, image_, x, y, AllPlanes) || trap.check())
            return false;
    } else {
        img = XGetImage(d, src, x, y, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
        if (!img || trap.check()) {
            if (img)
                XDestroyImage(img);
            return false;
        }
        own = true;
        if (img->bits_per_pixel != 32) {
            XDestroyImage(img);
            return false;
        }
    }
    CapturedFrame f;
    f.image = BgraImage{reinterpret_cast<const std::uint8_t*>(img->data), img->bytes_per_line,
                        std::uint32_t(img->width), std::uint32_t(img->height)};
    f.width = std::uint32_t(width_);
    f.height = std::uint32_t(height_);
    f.time = time;
    handler_(f);
    if (own)
        XDestroyImage(img);
    return true;
}

void X11Source::run()
{
    set_thread_name("kestrelvane-grab");
    Display* d = dpy_.get();
    const std::int64_t frame = 10'000'000 / std::max<std::uint32_t>(p_.fps, 1);
    const std::int64_t min_gap = frame - 20'000 + 1'000;
    bool damaged = true;  // the first frame is taken at once
    std::int64_t next = 0;
    for (;;) {
        bool rebind = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event_) {
                damaged = true;
            } else if (e.type == ConfigureNotify && e.xconfigure.window == target_) {
                if (e.xconfigure.width + 2 * e.xconfigure.border_width != width_ ||
                    e.xconfigure.height + 2 * e.xconfigure.border_width != height_)
                    rebind = true;
            } else if ((e.type == MapNotify || e.type == UnmapNotify) && e.xany.window == target_) {
                rebind = true;
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == target_) {
                pixmap_ = 0;
                width_ = height_ = 0;
            }
        }
        if (rebind && p_.window) {
            if (Outcome s = bind_window(); !s)
                std::fprintf(stderr, "[capture] %s\n", s.error().c_str());
            damaged = true;
        }
        if (damage_event_ < 0)
            damaged = true;
        int timeout_ms = 100;
        std::int64_t now = mono_now_100ns();
        if (damaged) {
            if (now >= next) {
                if (damage_) {
                    x11::ErrorTrap trap(d);
                    XDamageSubtract(d, damage_, None, None);
                }
                if (grab()) {
                    damaged = false;
                    next = std::max(next + frame, now + min_gap);
                } else {
                    next = now + frame;  // nothing to grab now (window hidden): try again later
                }
                now = mono_now_100ns();
            }
            if (damaged)
                timeout_ms = int(std::clamp<std::int64_t>((next - now + 9'999) / 10'000, 1, 100));
        }
        XFlush(d);
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (XPending(d))
            continue;
        int r = poll(fds, 2, timeout_ms);
        if (r > 0 && (fds[1].revents & POLLIN))
            break;
        if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
            break;
    }
}

}  // namespace

Result<std::unique_ptr<FrameSource>> open_x11_source(const X11SourceParams& params, FrameHandler handler)
{
    auto dpy = x11::open_display();
    if (!dpy)
        return step_error("capture device", dpy.error(), 0);
    auto src = std::make_unique<X11Source>(std::move(*dpy), params, std::move(handler));
    if (Outcome s = src->open(); !s)
        return std::move(s).take_error();
    return std::unique_ptr<FrameSource>(std::move(src));
}

}  // namespace kv::capture
