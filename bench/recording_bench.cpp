// Records the display for a while with system audio and reports the CPU time
// per recorded second, the frames kept per second and those that could not be
// kept. As in the app, a window in the place of the recorder bar (bottom
// centre, 290 × 60) asks to stay out of the picture.
// Usage: recording_bench FPS SECONDS OUT_DIR
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture/session.h"
#include "common/clock.h"
#include "windows/capture_exclusion.h"

namespace {
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: recording_bench FPS SECONDS OUT_DIR\n");
        return 2;
    }
    unsigned fps = unsigned(std::atoi(argv[1]));
    double seconds = std::atof(argv[2]);
    kv::capture::CaptureConfig cfg;
    cfg.mode = "display";
    cfg.fps = fps;
    cfg.system_audio = true;
    cfg.dir = argv[3];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x202830;
    Window bar = XCreateWindow(d, DefaultRootWindow(d), DisplayWidth(d, screen) / 2 - 145, DisplayHeight(d, screen) - 150,
                               290, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, bar);  // over the busy painter, which is mapped before
    XSync(d, False);
    kv::win::exclude_from_capture("recorder", bar);
    double cpu0 = cpu_seconds();
    auto rec = kv::capture::start_capture(cfg);
    if (!rec) {
        std::fprintf(stderr, "%s\n", rec.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    auto done = kv::capture::finish_capture(*rec, kv::mono_now_100ns());
    double cpu = cpu_seconds() - cpu0;
    XCloseDisplay(d);
    if (done.error) {
        std::fprintf(stderr, "%s\n", done.error->c_str());
        return 1;
    }
    double recorded = done.final_time / 1e7;
    auto& st = *rec->encoder;
    // Frames kept: distinct pictures written (the pump's repeats of a still
    // picture are not counted; on a picture that never stops changing there
    // are none).
    std::printf("engine fps=%u recorded_s=%.2f cpu_s=%.2f cpu_per_s=%.3f kept=%llu kept_per_s=%.1f "
                "not_kept=%llu repeated=%llu\n",
                fps, recorded, cpu, cpu / recorded, (unsigned long long)st.frames_encoded,
                double(st.frames_encoded) / recorded, (unsigned long long)done.frames_not_kept,
                (unsigned long long)st.frames_repeated);
    return 0;
}
