// Takes recorded from a real X server and sound server (started by
// run_with_servers.sh): a display with a tone playing and input from xdotool,
// a window, an area, and the failures that can be provoked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../media_probe.h"
#include "e2e_support.h"
#include "capture/session.h"
#include "common/clock.h"
#include "inputlog/pending.h"
#include "windows/capture_exclusion.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

using test::play_tone;
using test::sh;
using test::work_dir;

struct Take {
    std::unique_ptr<capture::ActiveRecording> rec;
    capture::FinishedCapture done;
    inputlog::PendingLists input;
    double ran_s = 0;  // from the answer of the start to the stop
};

Take record(capture::CaptureConfig cfg, double seconds, const std::function<void()>& during = {})
{
    Take t;
    auto rec = capture::start_capture(cfg);
    EXPECT_TRUE(rec.ok()) << rec.error();
    if (!rec.ok())
        return t;
    t.rec = std::make_unique<capture::ActiveRecording>(std::move(*rec));
    const std::int64_t started = mono_now_100ns();
    if (during)
        during();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    const std::int64_t stop = mono_now_100ns();
    t.ran_s = double(stop - started) / 1e7;
    t.done = capture::finish_capture(*t.rec, stop);
    t.input = t.rec->input_logger->stop();
    return t;
}

capture::CaptureConfig config(const char* name, std::uint32_t fps)
{
    capture::CaptureConfig c;
    c.mode = "display";
    c.dir = work_dir() / "projects" / name;
    c.fps = fps;
    return c;
}

class Painter {
public:
    // A top-level window filled with one colour, mapped at (x, y).
    Painter(int x, int y, int w, int h, unsigned long rgb)
    {
        d_ = XOpenDisplay(nullptr);
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, unsigned(w), unsigned(h), 0, 0, rgb);
        XSetWindowAttributes a;
        a.override_redirect = True;
        XChangeWindowAttributes(d_, win_, CWOverrideRedirect, &a);
        XMapRaised(d_, win_);
        XSync(d_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Painter()
    {
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }
    unsigned long id() const { return win_; }
    void unmap()
    {
        XUnmapWindow(d_, win_);
        XSync(d_, False);
    }

private:
    Display* d_;
    Window win_;
};

}  // namespace

TEST(CaptureE2E, DisplayWithSoundAndInput)
{
    for (std::uint32_t fps : {30u, 60u}) {
        SCOPED_TRACE("fps " + std::to_string(fps));
        auto cfg = config(fps == 30 ? "display30" : "display60", fps);
        cfg.system_audio = true;
        Painter background(0, 0, 640, 480, 0x336699);
        play_tone(4);
        // The input goes in first, whole (its seven programs can take
        // seconds to start on a busy machine), then the take runs 3 s more.
        auto take = record(cfg, 3.0, [] {
            sh("xdotool mousemove 100 100; sleep 0.2; xdotool mousemove 300 200; sleep 0.2;"
               " xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.2;"
               " xdotool keydown ctrl+shift+s; sleep 0.05; xdotool keyup ctrl+shift+s; sleep 0.1;"
               " xdotool key Tab; xdotool type ab");
        });
        ASSERT_FALSE(take.done.error) << *take.done.error;
        EXPECT_TRUE(take.done.first_frame_instant);
        // From the first frame, a moment before the start answers (up to a
        // second on a starved machine), to the stop.
        EXPECT_GE(take.done.final_time / 1e7, take.ran_s);
        EXPECT_LE(take.done.final_time / 1e7, take.ran_s + 1.0);

        auto p = test::probe_file((take.rec->dir / "screen.mp4").string());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.video_codec, "h264");
        EXPECT_EQ(p.audio_codec, "aac");
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        double final_s = take.done.final_time / 1e7;
        EXPECT_NEAR(p.video_end_s, final_s + 1.0 / fps, 0.05);
        EXPECT_NEAR(p.audio_end_s, final_s, 0.1);
        EXPECT_GT(p.audio_rms, 0.05) << "the tone is in the file";
        for (std::size_t i = 1; i < p.video_pts_s.size(); ++i)
            ASSERT_GT(p.video_pts_s[i], p.video_pts_s[i - 1]);

        // Input: moves to both points, one left click at (300, 200), the keys.
        Instant origin = *take.done.first_frame_instant;
        bool at_target = false;
        for (const auto& m : take.input.moves)
            at_target |= m.x == 300 && m.y == 200;
        EXPECT_TRUE(at_target);
        ASSERT_EQ(take.input.clicks.size(), 2u);
        EXPECT_TRUE(take.input.clicks[0].down);
        EXPECT_FALSE(take.input.clicks[0].right);
        EXPECT_EQ(take.input.clicks[0].x, 300);
        EXPECT_EQ(take.input.clicks[0].y, 200);
        double click_ms = inputlog::ms_since(origin, take.input.clicks[0].at);
        EXPECT_GT(click_ms, 100);
        EXPECT_LT(click_ms, 2500);
        ASSERT_EQ(take.input.keys.size(), 4u);
        EXPECT_EQ(take.input.keys[0].key, "0");
        EXPECT_EQ(take.input.keys[0].mods, 10);
        EXPECT_EQ(take.input.keys[0].label, "S");
        EXPECT_EQ(take.input.keys[1].key, "48");
        EXPECT_EQ(take.input.keys[1].label, "Tab");
        EXPECT_EQ(take.input.keys[2].mods, 0);
        EXPECT_EQ(take.input.keys[2].label, "");
    }
}

TEST(CaptureE2E, WindowAndArea)
{
    Painter red(50, 60, 320, 240, 0xff0000);
    Painter cover(100, 100, 100, 100, 0x00ff00);  // over the window: not in a window capture
    auto cfg = config("window", 30);
    cfg.mode = "window";
    cfg.window_id = std::uint32_t(red.id());
    auto take = record(cfg, 1.0);
    ASSERT_FALSE(take.done.error);
    EXPECT_DOUBLE_EQ(take.rec->bounds.x, 50);
    EXPECT_DOUBLE_EQ(take.rec->bounds.width, 320);
    auto p = test::probe_file((take.rec->dir / "screen.mp4").string(), false, true);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_TRUE(p.audio_codec.empty());
    ASSERT_EQ(p.first_frame_y.size(), 320u * 240u);
    // Red everywhere, also where the green window lies on top (BT.709 luma of red: about 63).
    EXPECT_NEAR(p.first_frame_y[100 * 320 + 100], 63, 6);
    EXPECT_NEAR(p.first_frame_y[10 * 320 + 10], 63, 6);

    auto area = config("area", 30);
    area.mode = "area";
    area.area = capture::LogicalRect{20, 30, 201, 101};
    auto a = record(area, 1.0);
    ASSERT_FALSE(a.done.error);
    auto pa = test::probe_file((a.rec->dir / "screen.mp4").string(), false);
    EXPECT_EQ(pa.width, 200);
    EXPECT_EQ(pa.height, 100);
}

TEST(CaptureE2E, ExcludedWindowsStayOutOfDisplayAndAreaTakes)
{
    // BT.709 luma of full green, red and blue: about 173, 63 and 32.
    Painter background(0, 0, 640, 480, 0x00ff00);
    Painter bar(200, 300, 240, 60, 0x0000ff);    // left out, as the recorder bar is
    Painter above(400, 320, 100, 100, 0xff0000);  // over a corner of the bar: stays
    {
        win::exclude_from_capture("recorder", bar.id());
        struct Forget {
            ~Forget() { win::forget_capture_exclusion("recorder"); }
        } forget;
        auto take = record(config("excluded", 30), 1.0);
        ASSERT_FALSE(take.done.error);
        auto p = test::probe_file((take.rec->dir / "screen.mp4").string(), false, true);
        ASSERT_EQ(p.first_frame_y.size(), 640u * 480u);
        auto y = [&](int x, int row) { return int(p.first_frame_y[std::size_t(row) * 640 + std::size_t(x)]); };
        for (auto [x, row] : {std::pair{210, 310}, {320, 330}, {430, 305}, {395, 340}})
            EXPECT_NEAR(y(x, row), 173, 8) << "under the bar at " << x << "," << row;
        EXPECT_NEAR(y(420, 340), 63, 8) << "the window above the bar, where it covers the bar";
        EXPECT_NEAR(y(100, 100), 173, 8);

        // An area reaching over the bar.
        auto area = config("excluded-area", 30);
        area.mode = "area";
        area.area = capture::LogicalRect{150, 280, 200, 100};
        auto a = record(area, 0.5);
        ASSERT_FALSE(a.done.error);
        auto pa = test::probe_file((a.rec->dir / "screen.mp4").string(), false, true);
        ASSERT_EQ(pa.first_frame_y.size(), 200u * 100u);
        EXPECT_NEAR(int(pa.first_frame_y[40 * 200 + 100]), 173, 8) << "under the bar, inside the area";
    }

    // Once the bar is no longer left out, it is in the picture again.
    auto again = record(config("included", 30), 0.5);
    ASSERT_FALSE(again.done.error);
    auto q = test::probe_file((again.rec->dir / "screen.mp4").string(), false, true);
    ASSERT_EQ(q.first_frame_y.size(), 640u * 480u);
    EXPECT_NEAR(int(q.first_frame_y[330 * 640 + 320]), 32, 8);
}

TEST(CaptureE2E, FailureTexts)
{
    auto c = config("fail", 30);
    c.display_id = 7;
    EXPECT_EQ(capture::start_capture(c).error(), "display not found");
    c.display_id.reset();
    c.mode = "area";
    EXPECT_EQ(capture::start_capture(c).error(), "area missing");
    c.mode = "window";
    EXPECT_EQ(capture::start_capture(c).error(), "window id missing");
    EXPECT_FALSE(fs::exists(c.dir)) << "no folder before the target is known";
    c.window_id = 0x7fffff;
    EXPECT_EQ(capture::start_capture(c).error(), "window not found");

    Painter hidden(10, 10, 100, 100, 0x0000ff);
    hidden.unmap();
    c.window_id = std::uint32_t(hidden.id());
    EXPECT_EQ(capture::start_capture(c).error(), "screen capture did not start");
    EXPECT_FALSE(fs::exists(c.dir)) << "a failed start removes the folder it made";
    EXPECT_TRUE(fs::exists(c.dir.parent_path()));

    // No sound server: the audio step's label and the server's message. The
    // folder of that name exists already: the start makes "noaudio (2)" and
    // removes only that one.
    auto audio = config("noaudio", 30);
    audio.system_audio = true;
    fs::create_directories(audio.dir);
    std::ofstream(audio.dir / "screen.mp4") << "an earlier take";
    std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", (work_dir() / "nowhere.sock").c_str(), 1);
    auto r = capture::start_capture(audio);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("audio devices: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(audio.dir.parent_path() / "noaudio (2)"));
    EXPECT_EQ(fs::file_size(audio.dir / "screen.mp4"), 15u);
}

TEST(CaptureE2E, FolderIsNeverReused)
{
    auto c = config("same-name.kestrelvane", 30);
    auto a = record(c, 0.3);
    auto b = record(c, 0.3);
    EXPECT_EQ(a.rec->dir.filename(), "same-name.kestrelvane");
    EXPECT_EQ(b.rec->dir.filename(), "same-name (2).kestrelvane");
    EXPECT_TRUE(fs::exists(a.rec->dir / "screen.mp4"));
    EXPECT_TRUE(fs::exists(b.rec->dir / "screen.mp4"));
}
