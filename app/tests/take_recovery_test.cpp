// Takes left unfinished become projects at the next start as their stop would
// have made them; what cannot become one is left as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "commands/recording_names.h"
#include "commands/take_recovery.h"
#include "common/folder_lock.h"
#include "common/read_file.h"
#include "inputlog/journal.h"
#include "media/audio_decode.h"
#include "media/mic_writer.h"
#include "media/mp4_fragments.h"
#include "media/probe.h"
#include "media_fixtures.h"
#include "project/input_log.h"
#include "project/project.h"
#include "take_fixture.h"

using namespace kv;
namespace stdfs = std::filesystem;

namespace {

struct Files {
    std::string finished, killed;
};

// A take written to its end, and the file it had on disk after 2.5 s.
const Files& take_files()
{
    static Files f = [] {
        Files f;
        std::string dir = test::temp_folder("recovery-takes");
        f.finished = dir + "/finished.mp4";
        f.killed = dir + "/killed.mp4";
        test::write_take(f.finished, f.killed, 2.5, 3.0);
        return f;
    }();
    return f;
}

// The microphone's file as a kill leaves it: after 0 s (its header only) and
// after 2.2 s of a tone (in fragments).
struct MicFiles {
    std::string header_only, killed;
};

const MicFiles& mic_files()
{
    static MicFiles f = [] {
        MicFiles f;
        std::string dir = test::temp_folder("recovery-mic");
        std::string path = dir + "/mic.m4a";
        f.header_only = dir + "/header-only.m4a";
        f.killed = dir + "/killed.m4a";
        auto w = media::MicWriter::open(path, 48000);
        EXPECT_TRUE(w.ok());
        test::copy_file(path, f.header_only);
        std::vector<float> block(480);
        for (std::size_t at = 0; at < 2.5 * 48000; at += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(at + i) / 48000));
            EXPECT_TRUE((*w)->write(block.data(), block.size()).ok());
            if (at + block.size() == std::size_t(2.2 * 48000))
                test::copy_file(path, f.killed);
        }
        return f;
    }();
    return f;
}

void write(const stdfs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const stdfs::path& p) { return read_whole_file(p).ok() ? *read_whole_file(p) : std::string(); }

project::Project project_of(const stdfs::path& dir)
{
    auto p = project::parse_project(read(dir / "project.json"));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? *p : project::Project{};
}

}  // namespace

TEST(TakeRecovery, KilledTakeBecomesTheProjectItsStopWouldHaveMade)
{
    const stdfs::path projects = test::temp_folder("recovery-killed");
    const stdfs::path dir = projects / "Recording 2025-03-07 09.05.02.kestrelvane";
    stdfs::create_directories(dir);
    test::copy_file(take_files().killed, (dir / "screen.mp4").string());
    // The first frame two seconds ago; the camera's recorder started now.
    const double started = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) -
                           2000.25;
    write(dir / "camera.webm", "uploaded so far");
    write(dir / "camera.mp4", "");  // opened, nothing uploaded
    test::copy_file(mic_files().killed, (dir / "mic.m4a").string());
    struct statx birth{};
    const bool births = ::statx(AT_FDCWD, (dir / "camera.webm").c_str(), 0, STATX_BTIME, &birth) == 0 &&
                        (birth.stx_mask & STATX_BTIME);
    // The journal as the logger leaves it: its first line, one write, and a
    // write that the kill cut short.
    const project::Rect bounds{10, 20, 320, 240};
    project::InputLog written;
    written.bounds = bounds;
    written.clicks.push_back({500, 100, 120, project::MouseButton::Left, true});
    written.clicks.push_back({620, 100, 120, project::MouseButton::Left, false});
    written.keys.push_back({900, "0", true, 8, "S"});
    write(dir / inputlog::kJournalName, "{\"startedUnixMs\":" + std::to_string(started) + ",\"bounds\":" +
                                            json::to_text(bounds) + "}\n" + project::write_input_log(written) +
                                            "\n{\"bounds\":{\"x\":10");

    EXPECT_EQ(commands::unfinished_takes(projects), std::vector<stdfs::path>{dir});
    auto made = commands::recover_take(dir);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(*made);

    auto video = media::probe_video_file((dir / "screen.mp4").string());
    ASSERT_TRUE(video.ok());
    EXPECT_FALSE(media::make_plain_mp4(dir / "screen.mp4")->changed);
    project::Project p = project_of(dir);
    EXPECT_EQ(p.name, "Recording 2025-03-07 09.05.02");
    EXPECT_EQ(p.id, commands::project_id_for(std::stod(std::to_string(started))));
    EXPECT_EQ(p.createdAt.size(), 19u);
    EXPECT_EQ(p.media.durationMs, video->video_end_ms);
    EXPECT_GT(p.media.durationMs, 1000);
    EXPECT_LT(p.media.durationMs, 2600);
    EXPECT_EQ(p.media.width, 320u);
    EXPECT_EQ(p.media.height, 240u);
    EXPECT_EQ(p.media.bounds, bounds);
    EXPECT_TRUE(p.media.hasSystemAudio);
    // The microphone starts at the first frame, and has its plain form: the
    // sound of its whole fragments from the first sample.
    EXPECT_EQ(p.media.mic, std::optional<std::string>("mic.m4a"));
    EXPECT_TRUE(p.media.hasMicrophone);
    EXPECT_EQ(p.media.micOffsetMs, 0);
    EXPECT_FALSE(media::make_plain_mp4(dir / "mic.m4a")->changed);
    auto mic = media::decode_audio((dir / "mic.m4a").string());
    ASSERT_TRUE(mic.ok()) << mic.error();
    EXPECT_GT(mic->samples.size(), 48000u);
    EXPECT_LE(mic->samples.size(), std::size_t(2.2 * 48000));
    EXPECT_NEAR(mic->samples[480], 0.5f * std::sin(2 * M_PI * 440 * 480 / 48000.0), 0.05);
    EXPECT_EQ(p.media.camera, std::optional<std::string>("camera.webm"));
    if (births)  // where the file system keeps birth times: placed by it
        EXPECT_NEAR(p.media.cameraOffsetMs, -2000, 100);
    else
        EXPECT_EQ(p.media.cameraOffsetMs, 0);
    ASSERT_EQ(p.scene.slices.size(), 1u);
    EXPECT_EQ(p.scene.slices[0].sourceEndMs, p.media.durationMs);
    ASSERT_FALSE(p.scene.zooms.empty());  // around the click
    EXPECT_EQ(project::parse_input_log(read(dir / "input.json")).value(), written);
    EXPECT_FALSE(stdfs::exists(dir / inputlog::kJournalName));

    EXPECT_TRUE(commands::unfinished_takes(projects).empty());
    auto again = commands::recover_take(dir);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
}

TEST(TakeRecovery, WhatEachFolderHolds)
{
    const stdfs::path projects = test::temp_folder("recovery-cases");
    const std::string killed = read(take_files().killed);
    const std::string finished = read(take_files().finished);
    const std::string stopped_log = "{\"bounds\":{\"x\":5.0,\"y\":6.0,\"width\":320.0,\"height\":240.0},\"moves\":[],"
                                    "\"clicks\":[],\"keys\":[],\"carets\":[]}";
    struct Case {
        const char* name;
        std::string screen;
        std::string input;  // input.json; "" for none
        const char* error;  // nullptr: becomes a project
        project::Rect bounds;
        std::string mic = {};  // mic.m4a; "" for none
    } cases[] = {
        // The stop wrote input.json, then failed to write the project.
        {"stop failed late", finished, stopped_log, nullptr, {5, 6, 320, 240}},
        // Killed before the journal had its first line, and before the
        // microphone's file had its first fragment: no microphone.
        {"no journal", killed, "", nullptr, {0, 0, 320, 240}, read(mic_files().header_only)},
        {"empty screen file", "", "", "screen.mp4 is empty", {}},
        {"not a video", "a text", "", "screen.mp4: not an MP4 file", {}},
        {"killed before its first second", killed.substr(0, 900), "", "screen.mp4: no index in the file", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stdfs::path dir = projects / (std::string(c.name) + ".kestrelvane");
        stdfs::create_directories(dir);
        write(dir / "screen.mp4", c.screen);
        if (!c.input.empty())
            write(dir / "input.json", c.input);
        if (!c.mic.empty())
            write(dir / "mic.m4a", c.mic);
        auto made = commands::recover_take(dir);
        if (c.error) {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error(), c.error);
            EXPECT_EQ(read(dir / "screen.mp4"), c.screen);
            EXPECT_FALSE(stdfs::exists(dir / "project.json"));
            EXPECT_FALSE(stdfs::exists(dir / "input.json"));
            continue;
        }
        ASSERT_TRUE(made.ok()) << made.error();
        EXPECT_TRUE(*made);
        project::Project p = project_of(dir);
        EXPECT_EQ(p.media.bounds, c.bounds);
        EXPECT_EQ(p.media.mic, std::nullopt);
        EXPECT_GT(p.media.durationMs, 1000);
        auto log = project::parse_input_log(read(dir / "input.json"));
        ASSERT_TRUE(log.ok());
        EXPECT_EQ(log->bounds, c.bounds);
        if (!c.input.empty())
            EXPECT_EQ(read(dir / "input.json"), c.input);
    }
    // The failed ones stay listed for the next start; other folders never are.
    stdfs::create_directories(projects / "Not a project");
    write(projects / "Not a project" / "screen.mp4", killed);
    EXPECT_EQ(commands::unfinished_takes(projects).size(), 3u);
}

TEST(TakeRecovery, TakeBeingRecordedIsLeftAlone)
{
    const stdfs::path dir = stdfs::path(test::temp_folder("recovery-busy")) / "Busy.kestrelvane";
    stdfs::create_directories(dir);
    test::copy_file(take_files().killed, (dir / "screen.mp4").string());
    const std::string before = read(dir / "screen.mp4");
    {
        auto held = FolderLock::acquire(dir);
        ASSERT_TRUE(held.ok());
        auto r = commands::recover_take(dir);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
        EXPECT_EQ(read(dir / "screen.mp4"), before);
        EXPECT_FALSE(stdfs::exists(dir / "project.json"));
    }
    auto r = commands::recover_take(dir);  // its program has gone
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
}
