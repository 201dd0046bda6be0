// A take of a small area (the area picker accepts anything over 40 pixels)
// stays editable: its proxy builds after the stop, and its proxy and source
// frames are served, as when the editor opens it.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "commands/recording.h"
#include "dispatch/command.h"
#include "e2e_support.h"
#include "proxy/build_jobs.h"
#include "proxy/proxy_files.h"
#include "srcframes/source_frames.h"
#include "state/app_state.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Width and height of a JPEG, or {0, 0}.
std::pair<int, int> jpeg_size(const std::string& jpeg)
{
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &cs))
        w = h = 0;
    tjDestroy(tj);
    return {w, h};
}

std::optional<std::string> source_frame(const std::string& dir, double ms, std::uint32_t width)
{
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    srcframes::queue_source_frame_request(
        {[promise](std::optional<std::string> jpeg) { promise->set_value(std::move(jpeg)); }, dir, "screen", ms, 90,
         width});
    return answer.get();
}

cmd::Answer run(const std::string& name, json::Value payload)
{
    for (const auto& def : cmd::command_table())
        if (def.name == name) {
            shell::Invocation inv{name, std::move(payload), {}, "recorder", shell::Reply([](bool, std::string) {})};
            inv.reply.abandon();
            cmd::Call call(inv);
            return def.run(call);
        }
    return fail("no command " + name);
}

}  // namespace

TEST(SmallTake, AreaOfFewPixelsStaysEditable)
{
    Settings settings;
    settings.projectsDir = (test::work_dir() / "small-projects").string();
    init_app_state(settings);
    AppState& s = app_state();

    for (const capture::LogicalRect area : {capture::LogicalRect{30, 40, 200, 42}, capture::LogicalRect{7, 9, 43, 41}}) {
        SCOPED_TRACE(std::to_string(area.width) + "x" + std::to_string(area.height));
        commands::StartArgs args;
        args.mode = "area";
        args.area = area;
        args.fps = 30;
        auto started = commands::start_recording_body(s, s.current_projects_dir(), args);
        ASSERT_TRUE(started.ok()) << started.error();
        test::sh("(for i in 1 2 3 4 5 6; do xdotool mousemove $((40 + i * 20)) 50; sleep 0.1; done) &");
        test::sleep_s(1.2);
        // Through the command, which starts the proxy build in the background.
        auto stopped = run("stop_recording", json::Value::object({}));
        ASSERT_TRUE(stopped.ok()) << stopped.error();
        const std::string dir = json::parse(*stopped)->as_string();

        // The editor's first call waits for that build and answers its proxy.
        auto meta = proxy::ensure_proxy_job(nullptr, dir, "screen.mp4", std::nullopt);
        ASSERT_TRUE(meta.ok()) << meta.error();
        auto parsed = json::parse(*meta);
        const json::Value* screen = parsed->find("screen");
        ASSERT_TRUE(screen && screen->find("w")) << *meta;
        const int w = int(screen->find("w")->as_u64()), h = int(screen->find("h")->as_u64());
        const std::uint64_t n = screen->find("n")->as_u64();
        EXPECT_EQ(w, int(area.width) & ~1);
        EXPECT_EQ(h, int(area.height) & ~1);
        EXPECT_GT(n, 20u);
        for (std::uint64_t i = 0; i < n; i += 7) {
            auto frame = proxy::read_proxy_frame(dir, "screen", i);
            ASSERT_TRUE(frame && !frame->empty()) << i;
            EXPECT_EQ(jpeg_size(*frame), std::make_pair(w, h)) << i;
        }
        // Source frames at full size, and at the smallest reduced width.
        for (double ms : {0.0, 400.0, 900.0, 300.0}) {
            auto full = source_frame(dir, ms, 0);
            ASSERT_TRUE(full) << ms;
            EXPECT_EQ(jpeg_size(*full), std::make_pair(w, h)) << ms;
            auto small = source_frame(dir, ms, 64);
            ASSERT_TRUE(small) << ms;
            const auto want = srcframes::source_frame_size(std::uint32_t(w), std::uint32_t(h), 64);
            EXPECT_EQ(jpeg_size(*small), std::make_pair(int(want.w), int(want.h))) << ms;
        }
        EXPECT_TRUE(run("load_project", json::Value::object({{"dir", json::Value::string(dir)}})).ok());
    }
}
