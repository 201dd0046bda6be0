// Keeps an X display busy: a full-screen window whose whole picture changes
// RATE times a second (a moving gradient with noise), until killed. The
// pictures are made up front and put through shared memory, so the painter
// itself costs little beside the recorder it is measured against.
// Usage: busy_display RATE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kPictures = 16;

struct Picture {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
};

bool make_picture(Display* d, int screen, int w, int h, int index, Picture& p)
{
    p.image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                              &p.shm, unsigned(w), unsigned(h));
    if (!p.image)
        return false;
    p.shm.shmid = shmget(IPC_PRIVATE, std::size_t(p.image->bytes_per_line) * unsigned(h), IPC_CREAT | 0600);
    if (p.shm.shmid < 0)
        return false;
    p.shm.shmaddr = p.image->data = static_cast<char*>(shmat(p.shm.shmid, nullptr, 0));
    shmctl(p.shm.shmid, IPC_RMID, nullptr);
    p.shm.readOnly = False;
    if (!XShmAttach(d, &p.shm))
        return false;
    std::uint32_t seed = std::uint32_t(index) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.image->data + std::ptrdiff_t(y) * p.image->bytes_per_line);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint32_t g = std::uint32_t((x + y + index * 16) & 0xff);
            row[x] = (g << 16) | (((g * 3) & 0xff) << 8) | ((seed >> 24) & 0x3f);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int rate = argc > 1 ? std::atoi(argv[1]) : 60;
    if (rate <= 0)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d || !XShmQueryExtension(d))
        return 1;
    int screen = DefaultScreen(d);
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    Window win = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
    XSetWindowAttributes a;
    a.override_redirect = True;
    XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
    XMapRaised(d, win);
    std::vector<Picture> pictures(kPictures);
    for (int i = 0; i < kPictures; ++i)
        if (!make_picture(d, screen, w, h, i, pictures[std::size_t(i)]))
            return 1;
    GC gc = XCreateGC(d, win, 0, nullptr);
    auto next = std::chrono::steady_clock::now();
    for (int f = 0;; ++f) {
        const Picture& p = pictures[std::size_t(f % kPictures)];
        XShmPutImage(d, win, gc, p.image, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
        XSync(d, False);
        next += std::chrono::microseconds(1'000'000 / rate);
        std::this_thread::sleep_until(next);
    }
}
