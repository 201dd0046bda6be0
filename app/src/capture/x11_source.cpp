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
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/exclusion_patch.h"
#include "capture/frame_queue.h"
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

// One grab buffer in shared memory. Its memory stays mapped as long as a frame
// holds it, also after the source detached it from the server, so a frame in
// the encoder's queue stays valid whatever the grab thread does meanwhile.
struct ShmSlot {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;           // grab thread only
    std::atomic<bool> held{false};   // a frame holds the picture
    ShmSlot() { shm.shmaddr = reinterpret_cast<char*>(-1); }
    ~ShmSlot()
    {
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm.shmaddr);
    }
};

// Buffers enough for a full queue, the frame being encoded and the next grab.
constexpr std::size_t kMaxSlots = kFrameQueueCapacity + 2;

enum class Grab { Taken, Nothing, NoRoom };

class X11Source final : public FrameSource {
public:
    X11Source(x11::DisplayPtr dpy, const X11SourceParams& p, std::shared_ptr<FrameQueue> queue)
        : dpy_(std::move(dpy)), p_(p), queue_(std::move(queue))
    {
    }
    ~X11Source() override
    {
        close();
        release_slots();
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
            stopping_.store(true);
            std::uint64_t one = 1;
            (void)!write(stop_fd_, &one, sizeof one);
            thread_.join();
        }
    }

private:
    Outcome bind_window();
    Outcome set_size(int w, int h, Visual* visual, int depth, const char* label);
    std::shared_ptr<ShmSlot> make_slot();
    std::shared_ptr<ShmSlot> free_slot();
    void release_slots();
    Grab grab(std::int64_t& time);
    void run();

    x11::DisplayPtr dpy_;
    X11SourceParams p_;
    std::shared_ptr<FrameQueue> queue_;
    std::unique_ptr<ExclusionPatch> patch_;  // display captures with windows to leave out
    Window root_ = 0, target_ = 0;
    bool use_shm_ = true;
    bool redirected_ = false;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    std::vector<std::shared_ptr<ShmSlot>> slots_;  // of the current size
    Pixmap pixmap_ = 0;
    int width_ = 0, height_ = 0;
    Damage damage_ = 0;
    int damage_event_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::shared_ptr<ShmSlot> X11Source::make_slot()
{
    Display* d = dpy_.get();
    auto slot = std::make_shared<ShmSlot>();
    slot->image = XShmCreateImage(d, visual_, unsigned(depth_), ZPixmap, nullptr, &slot->shm, unsigned(width_),
                                  unsigned(height_));
    if (!slot->image)
        return nullptr;
    slot->shm.shmid = shmget(IPC_PRIVATE, std::size_t(slot->image->bytes_per_line) * unsigned(height_),
                             IPC_CREAT | 0600);
    if (slot->shm.shmid < 0)
        return nullptr;
    slot->shm.shmaddr = static_cast<char*>(shmat(slot->shm.shmid, nullptr, 0));
    // Marked for removal at once: the segment cannot outlive us.
    shmctl(slot->shm.shmid, IPC_RMID, nullptr);
    if (slot->shm.shmaddr == reinterpret_cast<char*>(-1))
        return nullptr;
    slot->image->data = slot->shm.shmaddr;
    slot->shm.readOnly = False;
    x11::ErrorTrap trap(d);
    XShmAttach(d, &slot->shm);
    if (trap.check())
        return nullptr;
    slot->attached = true;
    return slot;
}

std::shared_ptr<ShmSlot> X11Source::free_slot()
{
    for (const auto& s : slots_)
        if (!s->held.load(std::memory_order_acquire))
            return s;
    if (slots_.size() >= kMaxSlots)
        return nullptr;
    auto s = make_slot();
    if (s)
        slots_.push_back(s);
    return s;
}

void X11Source::release_slots()
{
    bool any = false;
    for (const auto& s : slots_)
        if (s->attached) {
            XShmDetach(dpy_.get(), &s->shm);
            s->attached = false;
            any = true;
        }
    if (any)
        XSync(dpy_.get(), False);
    slots_.clear();  // frames that still hold a slot keep its memory
}

Outcome X11Source::set_size(int w, int h, Visual* visual, int depth, const char* label)
{
    release_slots();
    width_ = w;
    height_ = h;
    visual_ = visual;
    depth_ = depth;
    if (use_shm_) {
        auto first = make_slot();
        if (first) {
            const XImage* img = first->image;
            if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst || img->red_mask != 0xff0000)
                return step_error(label, "unsupported pixel format", static_cast<std::uint32_t>(img->bits_per_pixel));
            slots_.push_back(std::move(first));
            return ok();
        }
        std::fprintf(stderr, "[capture] shared memory unavailable, grabbing without it\n");
        use_shm_ = false;
    }
    // Without shared memory each grab makes its own image (XGetImage).
    if (depth != 24 && depth != 32)
        return step_error(label, "unsupported pixel depth", static_cast<std::uint32_t>(depth));
    return ok();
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
    return set_size(int(w), int(h), a.visual, int(depth), "frame pool");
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
        if (Outcome s = set_size(r.width(), r.height(), DefaultVisual(d, screen), DefaultDepth(d, screen),
                                "frame pool");
            !s)
            return s;
        if (has_damage) {
            x11::ErrorTrap trap(d);
            damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
            if (trap.check())
                return x_fail("capture session", d, trap.code());
        }
        if (p_.excluded) {
            patch_ = ExclusionPatch::start(d);
            if (!patch_)
                std::fprintf(stderr, "[capture] no Composite or Render extension: the program's own windows stay in the picture\n");
        }
    }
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

// Grabs one frame into the queue; `time` is its capture time when taken.
Grab X11Source::grab(std::int64_t& time)
{
    Display* d = dpy_.get();
    if (p_.window && (!pixmap_ || width_ <= 0 || height_ <= 0))
        return Grab::Nothing;
    if (!queue_->has_room())
        return Grab::NoRoom;
    Drawable src = p_.window ? pixmap_ : root_;
    int x = p_.window ? 0 : p_.region.left, y = p_.window ? 0 : p_.region.top;
    CapturedFrame f;
    f.width = std::uint32_t(width_);
    f.height = std::uint32_t(height_);
    f.time = mono_now_100ns();
    x11::ErrorTrap trap(d);
    XImage* img = nullptr;
    if (use_shm_) {
        auto slot = free_slot();
        if (!slot)
            return Grab::NoRoom;
        if (!XShmGetImage(d, src, slot->image, x, y, AllPlanes) || trap.check())
            return Grab::Nothing;
        slot->held.store(true, std::memory_order_relaxed);
        img = slot->image;
        f.hold = std::shared_ptr<const void>(slot.get(), [slot](const void*) {
            slot->held.store(false, std::memory_order_release);
        });
    } else {
        img = XGetImage(d, src, x, y, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
        if (!img || trap.check() || img->bits_per_pixel != 32) {
            if (img)
                XDestroyImage(img);
            return Grab::Nothing;
        }
        f.hold = std::shared_ptr<const void>(img, [](const void* p) {
            XDestroyImage(static_cast<XImage*>(const_cast<void*>(p)));
        });
    }
    if (patch_)
        patch_->patch(img, p_.region, p_.kept.value_or(p_.region), p_.excluded());
    f.image = BgraImage{reinterpret_cast<const std::uint8_t*>(img->data), img->bytes_per_line,
                        std::uint32_t(img->width), std::uint32_t(img->height)};
    time = f.time;
    queue_->push(std::move(f));
    return Grab::Taken;
}

void X11Source::run()
{
    set_thread_name("kestrelvane-grab");
    Display* d = dpy_.get();
    const std::int64_t frame = 10'000'000 / std::max<std::uint32_t>(p_.fps, 1);
    const std::int64_t min_gap = frame - 20'000 + 1'000;
    bool damaged = true;  // the first frame is taken at once
    std::int64_t damaged_since = mono_now_100ns();
    std::int64_t next = 0;
    while (!stopping_.load()) {
        bool rebind = false;
        // A bounded batch: events never keep the loop from its grabs or the stop.
        for (int n = 0; n < 256 && XPending(d); ++n) {
            XEvent e;
            XNextEvent(d, &e);
            if (patch_)
                patch_->note(e);
            if (e.type == damage_event_) {
                if (!damaged)
                    damaged_since = mono_now_100ns();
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
        if (damaged && now >= next) {
            if (damage_) {
                x11::ErrorTrap trap(d);
                XDamageSubtract(d, damage_, None, None);
            }
            // Frame times that went by while the screen was changing and no
            // grab came (the thread was late): not kept.
            std::int64_t due = std::max(next, damaged_since);
            if (now - due >= frame)
                queue_->count_missed(std::uint64_t((now - due) / frame));
            std::int64_t taken = now;
            switch (grab(taken)) {
            case Grab::Taken:
                damaged = false;
                // Spaced from the capture time itself, so that the encoder's
                // frame spacing never drops a frame grabbed on time.
                next = std::max(next + frame, taken + min_gap);
                break;
            case Grab::NoRoom:  // the encoder is behind: this frame time is lost, the damage stays
                queue_->count_missed(1);
                next = std::max(next + frame, now + min_gap);
                damaged_since = next;
                break;
            case Grab::Nothing:  // nothing to grab now (window hidden): try again later
                next = now + frame;
                damaged_since = next;
                break;
            }
            now = mono_now_100ns();
        }
        if (damaged)
            timeout_ms = int(std::clamp<std::int64_t>((next - now + 9'999) / 10'000, 1, 100));
        XFlush(d);
        if (XPending(d))
            continue;
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int r = poll(fds, 2, timeout_ms);
        if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
            break;
    }
}

}  // namespace

Result<std::unique_ptr<FrameSource>> open_x11_source(const X11SourceParams& params, std::shared_ptr<FrameQueue> queue)
{
    auto dpy = x11::open_display();
    if (!dpy)
        return step_error("capture device", dpy.error(), 0);
    auto src = std::make_unique<X11Source>(std::move(*dpy), params, std::move(queue));
    if (Outcome s = src->open(); !s)
        return std::move(s).take_error();
    return std::unique_ptr<FrameSource>(std::move(src));
}

}  // namespace kv::capture
