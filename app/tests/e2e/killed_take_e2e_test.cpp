// A take whose program is killed (SIGKILL) ten seconds in, with the screen
// moving, a tone playing and clicks and keys coming in: its files become a
// project at the next start, with the picture, the sound and the input up to
// the last second or so before the kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../media_probe.h"
#include "commands/take_recovery.h"
#include "common/read_file.h"
#include "e2e_support.h"
#include "inputlog/journal.h"
#include "media/mp4_fragments.h"
#include "project/input_log.h"
#include "project/project.h"
#include "proxy/build_jobs.h"
#include "proxy/proxy_meta.h"

extern char** environ;

using namespace kv;
namespace stdfs = std::filesystem;

namespace {

// The take program, started with its output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    explicit Child(const stdfs::path& projects)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string prog = KV_TAKE_CHILD, arg = projects.string();
        char* argv[] = {prog.data(), arg.data(), nullptr};
        if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
    }
    ~Child()
    {
        kill_now();
        if (out >= 0)
            ::close(out);
    }
    // The first line it prints ("" when it ends first).
    std::string line()
    {
        std::string s;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    void kill_now()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

}  // namespace

TEST(KilledTake, BecomesAProjectWithPictureSoundAndInput)
{
    const stdfs::path projects = test::work_dir() / "killed-projects";
    stdfs::create_directories(projects);
    test::Animator moving;
    test::play_tone(15);
    Child child(projects);
    ASSERT_GT(child.pid, 0);
    const stdfs::path dir = child.line();
    ASSERT_FALSE(dir.empty()) << "the take did not start";
    const auto started = std::chrono::steady_clock::now();

    // A click every second from 0.5 s to 7.5 s, each at its own place, and a
    // key after each.
    std::string script = "(xdotool";
    for (int i = 0; i < 8; ++i)
        script += " sleep " + std::string(i == 0 ? "0.5" : "0.85") + " mousemove " + std::to_string(60 + 60 * i) + " " +
                  std::to_string(40 + 50 * i) + " sleep 0.05 click 1 sleep 0.05 key ctrl+z";
    test::sh(script + ") &");

    // While the take runs, its folder is left to it.
    test::sleep_s(3);
    EXPECT_EQ(commands::unfinished_takes(projects), std::vector<stdfs::path>{dir});
    auto busy = commands::recover_take(dir);
    ASSERT_TRUE(busy.ok()) << busy.error();
    EXPECT_FALSE(*busy);
    EXPECT_FALSE(stdfs::exists(dir / "project.json"));

    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    child.kill_now();
    const double killed_at_ms = double(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_TRUE(stdfs::exists(dir / "screen.mp4"));
    EXPECT_FALSE(stdfs::exists(dir / "input.json"));
    // How long the take ran: from its first frame, as its journal says.
    auto journal = inputlog::read_input_journal(*read_whole_file(dir / inputlog::kJournalName));
    ASSERT_TRUE(journal && journal->started_unix_ms);
    const double ran_ms = killed_at_ms - *journal->started_unix_ms;
    EXPECT_GT(ran_ms, 10'000);

    // The next start.
    ASSERT_EQ(commands::unfinished_takes(projects), std::vector<stdfs::path>{dir});
    auto made = commands::recover_take(dir);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(*made);
    EXPECT_TRUE(commands::unfinished_takes(projects).empty());
    EXPECT_FALSE(stdfs::exists(dir / inputlog::kJournalName));

    auto project = project::parse_project(*read_whole_file(dir / "project.json"));
    ASSERT_TRUE(project.ok()) << project.error();
    const auto& media = project->media;
    EXPECT_EQ(project->name, dir.stem().string());
    EXPECT_EQ(media.screen, "screen.mp4");
    EXPECT_EQ(media.input, "input.json");
    EXPECT_EQ(media.width, 640u);
    EXPECT_EQ(media.height, 480u);
    EXPECT_EQ(media.bounds, (project::Rect{0, 0, 640, 480}));
    EXPECT_TRUE(media.hasSystemAudio);
    EXPECT_FALSE(media.hasMicrophone);
    // Up to the last whole second before the kill, and what the encoder had
    // in flight.
    EXPECT_GE(media.durationMs, ran_ms - 2500);
    EXPECT_LE(media.durationMs, ran_ms);
    ASSERT_EQ(project->scene.slices.size(), 1u);
    EXPECT_EQ(project->scene.slices[0].sourceEndMs, media.durationMs);
    EXPECT_FALSE(project->scene.zooms.empty());

    // The picture moved all along, and the tone is in it.
    auto p = test::probe_file((dir / "screen.mp4").string());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_GT(p.audio_rms, 0.05);
    EXPECT_NEAR(p.video_end_s * 1000, media.durationMs, 1);
    // A still screen gives two frames a second; a starved machine keeps fewer than 30.
    EXPECT_GT(double(p.video_pts_s.size()), 10 * media.durationMs / 1000);
    auto again = media::make_plain_mp4(dir / "screen.mp4");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->changed);  // plain already

    // Every click up to the last second or so, each where it was made.
    auto log = project::parse_input_log(*read_whole_file(dir / "input.json"));
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->bounds, media.bounds);
    EXPECT_FALSE(log->moves.empty());
    ASSERT_GE(log->clicks.size(), 12u);
    for (std::size_t i = 0; i < log->clicks.size(); ++i) {
        SCOPED_TRACE("click event " + std::to_string(i));
        EXPECT_EQ(log->clicks[i].x, 60 + 60 * int(i / 2));
        EXPECT_EQ(log->clicks[i].y, 40 + 50 * int(i / 2));
        EXPECT_EQ(log->clicks[i].down, i % 2 == 0);
        EXPECT_LE(log->clicks[i].t, ran_ms);
        if (i > 0)
            EXPECT_LT(log->clicks[i - 1].t, log->clicks[i].t);
    }
    ASSERT_GE(log->keys.size(), 6u);
    EXPECT_EQ(log->keys[0].label, "Z");

    // The editor's first call builds its preview.
    auto meta = proxy::ensure_proxy_job(nullptr, dir.string(), "screen.mp4", std::nullopt);
    ASSERT_TRUE(meta.ok()) << meta.error();
    auto screen = proxy::read_proxy_stream_meta(*json::parse(*meta), "screen");
    ASSERT_TRUE(screen);
    EXPECT_NEAR(double(screen->n) / screen->fps, media.durationMs / 1000, 2 / screen->fps);
}
