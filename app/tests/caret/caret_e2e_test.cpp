// The text caret from the accessibility bus, end to end: another program's
// GTK entry is typed into with xdotool while the input logger runs with the
// AT-SPI caret source. Run by CTest inside run_with_servers.sh, once inside a
// session bus (CaretWithBus) and once without any bus (CaretWithoutBus).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "inputlog/caret_atspi.h"
#include "inputlog/logger.h"

using namespace kv;
using namespace kv::inputlog;
using namespace std::chrono_literals;

namespace {

// Runs the default main context for `d`, as the app's GTK main loop does.
void pump(std::chrono::milliseconds d)
{
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Runs a shell command to its end while the main context keeps running.
void run(const std::string& cmd)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        int rc = std::system(cmd.c_str());
        (void)rc;
        done = true;
    });
    while (!done)
        pump(5ms);
    t.join();
}

struct EntryWindow {
    GPid pid = 0;
    int x = 0, y = 0, w = 0, h = 0;

    ~EntryWindow()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the entry window and reads where its entry lies (at most 10 s).
bool start_entry_window(EntryWindow& win)
{
    const char* prog = std::getenv("KV_ENTRY_WINDOW");
    if (!prog)
        return false;
    char* argv[] = {const_cast<char*>(prog), nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                  &win.pid, nullptr, &out, nullptr, nullptr))
        return false;
    std::string line;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[128];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, size_t(n));
    }
    close(out);
    std::istringstream in(line);
    std::string word;
    return bool(in >> word >> win.x >> win.y >> win.w >> win.h) && word == "entry";
}

}  // namespace

TEST(CaretWithBus, FollowsTypingInAnotherProgramsEntry)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    EntryWindow win;
    ASSERT_TRUE(start_entry_window(win)) << "the entry window did not show";

    // No window manager here: a click gives the entry the keyboard focus.
    run("xdotool mousemove " + std::to_string(win.x + 20) + " " + std::to_string(win.y + win.h / 2) + " click 1");
    pump(200ms);

    auto source = make_atspi_caret_source();
    ASSERT_TRUE(source) << "the accessibility bus was not found";
    DisplayRecord display;
    display.width = 640;
    display.height = 480;
    auto logger = InputLogger::start(display, std::move(source));
    pump(300ms);
    run("xdotool type --delay 60 a");
    pump(400ms);
    run("xdotool type --delay 60 bcdefgh");
    pump(400ms);
    PendingLists lists = logger->stop();

    ASSERT_FALSE(lists.keys.empty());
    ASSERT_GE(lists.carets.size(), 3u);
    EXPECT_GE(lists.carets.front().at, lists.keys.front().at) << "the caret is read only after a key";
    for (const auto& c : lists.carets) {
        EXPECT_GE(c.x, win.x);
        EXPECT_LE(c.x, win.x + win.w);
        EXPECT_GE(c.y, win.y);
        EXPECT_LE(c.y + c.h, win.y + win.h);
        EXPECT_EQ(c.w, 1);
        EXPECT_GT(c.h, 0);
    }
    for (size_t i = 1; i < lists.carets.size(); ++i)
        EXPECT_GE(lists.carets[i].x, lists.carets[i - 1].x) << "caret " << i << " moved left";
    // Seven more characters move the caret well to the right.
    EXPECT_GT(lists.carets.back().x - lists.carets.front().x, 20);
}

TEST(CaretWithoutBus, NoSourceAndASingleLine)
{
    testing::internal::CaptureStderr();
    auto first = make_atspi_caret_source();
    auto second = make_atspi_caret_source();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(err, "[caret] no accessibility bus, the text caret is not logged\n");
}
