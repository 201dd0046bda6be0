// The editing-core commands over the dispatcher: argument texts, the cached
// input log of a folder, and the answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "commands/input_logs.h"
#include "commands/pace_cmds.h"
#include "dispatch/command.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

struct Answered {
    bool ok = false;
    std::string json;
};

shell::Invocation invocation(std::string name, const std::string& payload, Answered& out)
{
    shell::Invocation inv{std::move(name), json::parse(payload).value(), {}, "editor-1",
                          shell::Reply([&out](bool ok, std::string json) { out = {ok, std::move(json)}; })};
    return inv;
}

// Through the dispatcher, in the command's own mode; waits for the answer.
Answered dispatch(std::string name, const std::string& payload)
{
    auto promise = std::make_shared<std::promise<Answered>>();
    auto answered = promise->get_future();
    shell::Invocation inv{std::move(name), json::parse(payload).value(), {}, "editor-1",
                          shell::Reply([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); })};
    EXPECT_TRUE(cmd::dispatch_invoke(inv));
    return answered.get();
}

// Runs a task command's body on this thread.
Answered run_body(cmd::Answer (*body)(cmd::Call&), const std::string& payload)
{
    Answered out;
    auto inv = invocation("find_idle", payload, out);
    cmd::Call call(inv);
    try {
        cmd::Answer a = body(call);
        return {a.ok(), a.ok() ? a.value() : a.error()};
    } catch (const cmd::ArgError& e) {
        return {false, e.what()};
    }
}

fs::path temp_dir(const char* tag)
{
    fs::path d = fs::temp_directory_path() / (std::string("kv-pace-") + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void write_file(const fs::path& p, std::string_view bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string dir_arg(const fs::path& d)
{
    std::string s;
    json::append_string(s, d.string());
    return s;
}

constexpr const char* kProject =
    R"({"media":{"durationMs":4000,"mic":null},"scene":{"slices":[{"sourceStartMs":0,"sourceEndMs":4000}]}})";

TEST(PaceCommands, ComputeRenderTrack)
{
    fs::path d = temp_dir("track");
    write_file(d / "input.json",
               R"({"bounds":{"x":0,"y":0,"width":100,"height":100},"moves":[[0,50,50]],"clicks":[[1000,10,20,"left",true]]})");
    Answered a = dispatch("compute_render_track", R"({"dir":)" + dir_arg(d) + R"(,"project":)" + kProject +
                                                      R"(,"fps":0})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json.rfind(R"({"fps":1.0,"durationMs":4000.0,"count":5,"tSrc":[0.0,1000.0,2000.0,3000.0,4000.0],)", 0), 0u)
        << a.json;
    EXPECT_NE(a.json.find(R"("clicks":[{"tOutMs":1000.0,"x":0.1,"y":0.2}])"), std::string::npos) << a.json;

    a = dispatch("compute_render_track", R"({"dir":)" + dir_arg(d) + R"(,"project":)" + kProject + R"(,"fps":1000})");
    EXPECT_EQ(a.json.rfind(R"({"fps":240.0,)", 0), 0u);

    // A folder without a log: a track without cursor path or marks.
    a = dispatch("compute_render_track", R"({"dir":"/nonexistent/kv","project":)" + std::string(kProject) +
                                             R"(,"fps":1})");
    ASSERT_TRUE(a.ok);
    EXPECT_NE(a.json.find(R"("mx":[0.5,0.5,0.5,0.5,0.5])"), std::string::npos);
    EXPECT_NE(a.json.find(R"("clicks":[])"), std::string::npos);

    // Argument errors, and a track too long to hold.
    a = dispatch("compute_render_track", R"({"dir":"x","project":{"scene":{"slices":5}},"fps":30})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json.rfind(R"("invalid args `project` for command `compute_render_track`: )", 0), 0u) << a.json;
    a = dispatch("compute_render_track", R"({"dir":"x","project":{}})");
    EXPECT_EQ(a.json, R"("invalid args `fps` for command `compute_render_track`: command compute_render_track missing required key fps")");
    a = dispatch("compute_render_track",
                 R"({"dir":"x","project":{"scene":{"slices":[{"sourceEndMs":3600000,"timeScale":0}]}},"fps":60})");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("too long"), std::string::npos);
    fs::remove_all(d);
}

TEST(PaceCommands, AutoZoom)
{
    fs::path d = temp_dir("zoom");
    write_file(d / "input.json", R"({"clicks":[{"t":5000,"x":0,"y":0,"button":"left","down":true}]})");
    // easeInMs 350: 500 ms before the click.
    Answered a = dispatch("auto_zoom", R"({"dir":)" + dir_arg(d) +
                                           R"(,"project":{"media":{"durationMs":6000},"config":{"animations":{"easeInMs":350}}},"zoom":1.5})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"id":"zoom-0","zoom":1.5,"kind":"follow-cursor","manualTargetPoint":{"x":0.5,"y":0.5},)"
                      R"("isDisabled":false,"sourceStartMs":4500.0,"sourceEndMs":6000.0,"instant":false,)"
                      R"("easeInMs":null,"easeOutMs":null}])");
    fs::remove_all(d);
}

TEST(PaceCommands, FindIdle)
{
    const fs::path base = temp_dir("idle");
    const fs::path d = base / "Idle.kestrelvane";  // speech keeps a levelled copy in the project
    fs::create_directories(d);
    write_file(d / "input.json", R"({"keys":[{"t":2000,"key":"0","down":true}]})");
    std::string args = R"({"dir":)" + dir_arg(d) + R"(,"project":)" + kProject + R"(,"minIdleMs":100,"keepSpeech":true})";
    Answered a = run_body(cmd::find_idle, args);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "[[250.0,1350.0],[2750.0,3750.0]]");

    // With a levelled microphone copy newer than the microphone file, speech
    // keeps its bins: loud from 3000 ms on.
    write_file(d / "mic.webm", "x");
    std::string wav = "RIFF....WAVEfmt ";
    auto u32 = [&wav](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(16), u16(1), u16(1), u32(1000), u32(2000), u16(2), u16(16);
    wav += "data";
    u32(8000);
    for (int i = 0; i < 4000; ++i)
        u16(static_cast<std::uint16_t>(i >= 3000 ? (i & 1 ? 16000 : -16000) : (i & 1 ? 100 : -100)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(d / "mic-leveled-v2.wav", wav);
    std::string with_mic = R"({"dir":)" + dir_arg(d) +
                           R"(,"project":{"media":{"durationMs":4000,"mic":"mic.webm"}},"minIdleMs":100,"keepSpeech":true})";
    a = run_body(cmd::find_idle, with_mic);
    EXPECT_EQ(a.json, "[[250.0,1350.0]]");
    // keepSpeech false ignores it.
    a = run_body(cmd::find_idle, R"({"dir":)" + dir_arg(d) +
                                     R"(,"project":{"media":{"durationMs":4000,"mic":"mic.webm"}},"minIdleMs":100,"keepSpeech":false})");
    EXPECT_EQ(a.json, "[[250.0,1350.0],[2750.0,3750.0]]");

    a = run_body(cmd::find_idle, R"({"dir":"x","project":{},"minIdleMs":100})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "invalid args `keepSpeech` for command `find_idle`: command find_idle missing required key keepSpeech");
    fs::remove_all(base);
}

TEST(InputLogCache, KeepsAFileUntilItChanges)
{
    fs::path d = temp_dir("cache");
    const std::string dir = d.string();
    // Missing: the default log, not kept.
    auto missing = cmd::shared_input_log(dir, "input.json");
    EXPECT_EQ(*missing, project::default_input_log());
    write_file(d / "input.json", R"({"carets":[[100,10,10,300,20]],"keys":[[50,"0",true]]})");
    auto first = cmd::shared_input_log(dir, "input.json");
    ASSERT_EQ(first->carets.size(), 1u);
    EXPECT_EQ(first->carets[0].w, 2.0);  // narrowed once
    EXPECT_EQ(cmd::shared_input_log(dir, "input.json"), first);  // the same cached log

    // A project created again in the same folder: read anew.
    fs::remove_all(d);
    fs::create_directories(d);
    write_file(d / "input.json", R"({"moves":[[0,1,2]]})");
    auto second = cmd::shared_input_log(dir, "input.json");
    EXPECT_EQ(second->moves.size(), 1u);
    EXPECT_TRUE(second->carets.empty());

    // A damaged file: the default log, and not kept once it is repaired.
    write_file(d / "input.json", "{");
    EXPECT_EQ(*cmd::shared_input_log(dir, "input.json"), project::default_input_log());
    write_file(d / "input.json", R"({"moves":[[0,1,2],[5,1,2]]})");
    EXPECT_EQ(cmd::shared_input_log(dir, "input.json")->moves.size(), 2u);
    fs::remove_all(d);
}

}  // namespace
