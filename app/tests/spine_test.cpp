// The command layer and the shell's pure parts: argument texts, inline answers,
// settings, page lookup, the asset scope and byte ranges, the grant.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "commands/export.h"
#include "commands/inline_answers.h"
#include "dispatch/command.h"
#include "shell/acl.h"
#include "shell/asset.h"
#include "shell/pages.h"
#include "shell/pool.h"
#include "state/settings.h"

namespace fs = std::filesystem;
using namespace kv;

namespace {

struct Captured {
    bool ok = false;
    std::string json;
    bool answered = false;
};

shell::Invocation make_call(std::string name, std::string payload_json, Captured& out) {
    shell::Invocation inv{std::move(name), json::Value(), {}, "recorder",
                          shell::Reply([&out](bool ok, std::string json) {
                              out = {ok, std::move(json), true};
                          })};
    if (!payload_json.empty()) inv.payload = json::parse(payload_json).value();
    return inv;
}

Captured call(std::string name, std::string payload_json) {
    Captured out;
    auto inv = make_call(std::move(name), std::move(payload_json), out);
    EXPECT_TRUE(cmd::dispatch_invoke(inv));
    return out;
}

fs::path temp_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() / (std::string("kv-spine-") + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(Dispatcher, AnswersAndArgumentTexts) {
    struct Case {
        const char* name;
        const char* payload;
        bool ok;
        const char* json;
    } cases[] = {
        {"estimate_bitrate", R"({"width":1920,"height":1080,"fps":30,"quality":0,"hevc":false})", true, "933120.0"},
        {"estimate_bitrate", R"({"width":1920.0,"height":1080,"fps":30,"quality":50,"hevc":false,"extra":[1]})", true,
         "4043520.0"},
        {"estimate_bitrate", R"({"width":"1920","height":1080,"fps":30,"quality":50,"hevc":false})", false,
         R"("invalid args `width` for command `estimate_bitrate`: invalid type: string \"1920\", expected f64")"},
        {"estimate_bitrate", R"({"width":1,"height":1,"fps":1,"quality":1,"hevc":null})", false,
         R"("invalid args `hevc` for command `estimate_bitrate`: invalid type: null, expected a boolean")"},
        {"estimate_bitrate", R"([1,2,3])", false,
         R"("invalid args `width` for command `estimate_bitrate`: command estimate_bitrate missing required key width")"},
        {"probe_video", "{}", false,
         R"("invalid args `path` for command `probe_video`: command probe_video missing required key path")"},
        {"probe_video", R"({"path":"/x"})", false, R"("Reading video files is not available on Linux yet")"},
        {"audio_route", R"({"ignored":true})", true,
         R"({"inputs":[],"defaultInputUid":null,"defaultInputBluetooth":false,"defaultOutputBluetooth":false,"defaultOutputName":null,"builtinInputUid":null,"pinned":false})"},
        {"permission_status", "{}", true,
         R"({"screen":true,"camera":"granted","microphone":"granted","accessibility":true,"inputMonitoring":true,"screenReady":true,"inputReady":true})"},
        {"list_audio_inputs", "{}", true, "[]"},
        {"request_input_monitoring", "{}", true, "true"},
        {"cancel_compress", "{}", true, "null"},
        {"export_write", "{}", false, R"("expected raw body")"},
    };
    for (const Case& c : cases) {
        Captured r = call(c.name, c.payload);
        EXPECT_TRUE(r.answered) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.payload;
        EXPECT_EQ(r.json, c.json) << c.name << " " << c.payload;
    }
}

TEST(Dispatcher, RawBodiesAndUnknownNames) {
    Captured out;
    auto inv = make_call("probe_video", "", out);
    inv.payload = std::string("\x01\x02", 2);
    ASSERT_TRUE(cmd::dispatch_invoke(inv));
    EXPECT_EQ(out.json,
              R"("invalid args `path` for command `probe_video`: command probe_video expected a value for key path but the IPC call used a bytes payload")");

    for (const char* name : {"nope", "Probe_video", "probe_video ", ""}) {
        Captured o;
        auto i = make_call(name, "{}", o);
        EXPECT_FALSE(cmd::dispatch_invoke(i)) << name;
        EXPECT_FALSE(o.answered);
    }
}

namespace {

// Long jobs that run until the gate opens, counting how many run at once.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    bool open = false;
} g_gate;

cmd::Answer gated_job(cmd::Call&) {
    std::unique_lock lock(g_gate.mu);
    ++g_gate.running;
    g_gate.cv.notify_all();
    g_gate.cv.wait(lock, [] { return g_gate.open; });
    return cmd::answer_text("job done");
}

cmd::Answer quick_task(cmd::Call&) { return cmd::answer_text("task done"); }
cmd::Answer throwing_job(cmd::Call&) { throw std::runtime_error("boom"); }

std::future<Captured> start(const cmd::CommandDef& def) {
    auto promise = std::make_shared<std::promise<Captured>>();
    auto answered = promise->get_future();
    shell::Invocation inv{std::string(def.name), json::parse("{}").value(), {}, "editor-1",
                          shell::Reply([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json), true});
                          })};
    cmd::run_command(def, inv);
    return answered;
}

}  // namespace

TEST(Dispatcher, LongJobsHoldNoTaskWorker) {
    static const cmd::CommandDef job{"gated_job", cmd::Mode::Blocking, gated_job};
    static const cmd::CommandDef task{"quick_task", cmd::Mode::Task, quick_task};
    static const cmd::CommandDef thrower{"throwing_job", cmd::Mode::Blocking, throwing_job};
    const std::size_t jobs = shell::task_workers() + 2;
    std::vector<std::future<Captured>> long_answers;
    for (std::size_t i = 0; i < jobs; ++i) long_answers.push_back(start(job));
    // Every long job runs at once: none waits for a worker to come free.
    bool all_running;
    {
        std::unique_lock lock(g_gate.mu);
        all_running = g_gate.cv.wait_for(lock, std::chrono::minutes(2),
                                         [&] { return g_gate.running == static_cast<int>(jobs); });
    }
    // With the workers' worth of long jobs still running, a task answers.
    std::future<Captured> quick = start(task);
    const bool task_answered = quick.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    {
        std::lock_guard lock(g_gate.mu);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
    EXPECT_TRUE(all_running);
    ASSERT_TRUE(task_answered);
    EXPECT_EQ(quick.get().json, "\"task done\"");
    for (auto& a : long_answers) EXPECT_EQ(a.get().json, "\"job done\"");
    // A job that throws answers the run time's description of it.
    Captured thrown = start(thrower).get();
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.json, "\"task panicked: boom\"");
}

TEST(InlineAnswers, EstimateBitrate) {
    struct Case {
        double w, h, fps, q;
        bool hevc;
        double expect;
    } cases[] = {
        {1920, 1080, 30, 0, false, 933120.0},     {1920, 1080, 30, 50, false, 4043520.0},
        {1280, 720, 30, 100, true, 3685478.4},    {640, 480, 10, 0, false, 250000.0},
        {3840, 2160, 60, 100, false, 100000000.0}, {1280, 720, 30, 150, true, 3685478.4},
        {1920, 1080, 30, -20, false, 933120.0},   {0, 1080, 30, 50, false, 250000.0},
    };
    for (const Case& c : cases) EXPECT_EQ(cmd::estimate_bitrate(c.w, c.h, c.fps, c.q, c.hevc), c.expect);
}

TEST(ExportPosition, Parsing) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expect;
    } cases[] = {
        {"0", 0},       {"+0", 0},          {"4194304", 4194304}, {"18446744073709551615", UINT64_MAX},
        {"-0", {}},     {" 0", {}},         {"0x10", {}},         {"1e3", {}},
        {"", {}},       {"+", {}},          {"18446744073709551616", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cmd::parse_position(c.text), c.expect) << c.text;
}

TEST(Settings, FileReading) {
    struct Case {
        std::string text;
        bool ok;
        std::optional<std::string> dir;
    } cases[] = {
        {R"({"projectsDir":null})", true, {}},
        {"{}", true, {}},
        {R"(["/p"])", true, "/p"},
        {R"({"projectsDir":"/p","other":{"deep":[1,{"x":null}]}})", true, "/p"},
        {R"({"projectsDir":""})", true, ""},
        {" \t\n{\"projectsDir\":\"/p\"}\r\n", true, "/p"},
        {R"({"projectsDir":"/p","projectsDir":"/p"})", false, {}},
        {R"({"projectsDir":5})", false, {}},
        {R"({"projectsDir":true})", false, {}},
        {R"(["/a","/b"])", false, {}},
        {R"({"projectsDir":"/p"} x)", false, {}},
        {"\xEF\xBB\xBF{}", false, {}},
        {"5", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        auto r = parse_settings(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        if (r.ok()) {
            EXPECT_EQ(r->projectsDir, c.dir) << c.text;
        }
    }
    auto dup = parse_settings(R"({"projectsDir":"/p","projectsDir":"/p"})");
    EXPECT_EQ(dup.error(), "duplicate field `projectsDir` at line 1 column 33");
}

TEST(Settings, PathsAndFileText) {
    setenv("APPDATA", "/appdata", 1);
    setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(settings_path(), fs::path("/appdata/Kestrelvane/settings.json"));
    EXPECT_EQ(projects_dir_for(Settings{}), fs::path("/profile/Kestrelvane Projects"));
    EXPECT_EQ(projects_dir_for(Settings{"/mine"}), fs::path("/mine"));
    unsetenv("APPDATA");
    EXPECT_EQ(settings_path(), fs::path("/profile/AppData/Roaming/Kestrelvane/settings.json"));
    unsetenv("USERPROFILE");
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(settings_path(), fs::path("/home/u/.cfg/Kestrelvane/settings.json"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settings_path(), fs::path("/home/u/.config/Kestrelvane/settings.json"));
    EXPECT_EQ(projects_dir_for(Settings{}), fs::path("/home/u/Kestrelvane Projects"));

    EXPECT_EQ(settings_file_text(Settings{}), "{\n  \"projectsDir\": null\n}");
    EXPECT_EQ(settings_file_text(Settings{"C:\\p \"x\""}), "{\n  \"projectsDir\": \"C:\\\\p \\\"x\\\"\"\n}");
    EXPECT_EQ(write_settings("/a/b"), R"({"projectsDir":"/a/b"})");
}

TEST(Pages, LookupAndMediaTypes) {
    auto key = [](const char* path) { return std::string(pages::lookup(path)->key); };
    EXPECT_EQ(key("/"), "/index.html");
    EXPECT_EQ(key(""), "/index.html");
    EXPECT_EQ(key("/recorder"), "/recorder.html");
    EXPECT_EQ(key("/recorder.html?dir=/x"), "/recorder.html");
    EXPECT_EQ(key("/nothing/here"), "/index.html");
    EXPECT_EQ(key("/js/bridge.js"), "/js/bridge.js");
    EXPECT_EQ(key("/js%2Fbridge.js"), "/js/bridge.js");
    EXPECT_EQ(key("/vendor/mp4-muxer.mjs"), "/vendor/mp4-muxer.mjs");
    EXPECT_EQ(pages::media_type("/js/editor/timeline.js"), "text/javascript");
    EXPECT_EQ(pages::media_type("/vendor/mp4-muxer.mjs"), "text/javascript");
    EXPECT_EQ(pages::media_type("/theme.css"), "text/css");
    EXPECT_EQ(pages::media_type("/index.html"), "text/html");
    EXPECT_NE(pages::inflate(*pages::lookup("/index.html")).find("recorder.html"), std::string::npos);
}

TEST(Asset, ScopeAndRanges) {
    fs::path root = temp_dir("asset");
    fs::create_directories(root / "P.kestrelvane" / "sub");
    std::ofstream(root / "P.kestrelvane" / "a.bin") << "0123456789";
    std::ofstream(root / "P.kestrelvane" / "sub" / "b.bin") << "x";
    std::ofstream(root / "out.bin") << "x";
    fs::create_symlink(root / "out.bin", root / "P.kestrelvane" / "link.bin");
    std::string p = (root / "P.kestrelvane" / "a.bin").string();

    EXPECT_TRUE(shell::asset_path_in_scope(p));
    EXPECT_TRUE(shell::asset_path_in_scope((root / "P.kestrelvane" / "missing").string()));
    EXPECT_FALSE(shell::asset_path_in_scope((root / "P.kestrelvane" / "sub" / "b.bin").string()));
    EXPECT_FALSE(shell::asset_path_in_scope((root / "P.kestrelvane" / "sub" / ".." / ".." / "out.bin").string()));
    EXPECT_FALSE(shell::asset_path_in_scope((root / "P.kestrelvane" / "link.bin").string()));
    EXPECT_FALSE(shell::asset_path_in_scope((root / "out.bin").string()));
    EXPECT_FALSE(shell::asset_path_in_scope((root / "P.kestrelvane").string()));
    EXPECT_FALSE(shell::asset_path_in_scope(p + std::string(1, '\0') + "x"));

    std::string url = "/" + p;
    auto whole = shell::serve_asset(url, "");
    EXPECT_EQ(whole.status, 200);
    ASSERT_TRUE(whole.file);
    EXPECT_EQ(whole.file->length, 10u);
    auto one = shell::serve_asset(url, "bytes=-3");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.file->offset, 7u);
    EXPECT_EQ(one.file->length, 3u);
    auto open_end = shell::serve_asset(url, "bytes=8-");
    EXPECT_EQ(open_end.file->offset, 8u);
    EXPECT_EQ(open_end.file->length, 2u);
    auto multi = shell::serve_asset(url, "bytes=0-1, 5-6");
    EXPECT_EQ(multi.status, 206);
    EXPECT_NE(multi.content_type.find("multipart/byteranges"), std::string::npos);
    ASSERT_TRUE(multi.file_pieces);  // its bytes: asset_ranges_test.cpp
    EXPECT_EQ(shell::serve_asset(url, "bytes=20-30").status, 416);
    EXPECT_EQ(shell::serve_asset("/" + (root / "P.kestrelvane" / "none").string(), "").status, 404);
    EXPECT_EQ(shell::serve_asset("/" + (root / "out.bin").string(), "").status, 403);
    fs::remove_all(root);
}

TEST(Grant, ShellCommands) {
    EXPECT_EQ(shell::granted_commands().size(), 108u);
    for (const char* ok : {"plugin:window|start_dragging", "plugin:window|set_title", "plugin:event|listen",
                           "plugin:dialog|open", "plugin:opener|open_url", "plugin:tray|set_visible"})
        EXPECT_TRUE(shell::shell_command_granted(ok)) << ok;
    for (const char* no : {"plugin:global-shortcut|register", "plugin:opener|open_path", "plugin:window|create",
                           "plugin:app|app_hide", "plugin:webview|create_webview", "load_project"})
        EXPECT_FALSE(shell::shell_command_granted(no)) << no;
    EXPECT_TRUE(shell::opener_url_allowed("https://example.com"));
    EXPECT_TRUE(shell::opener_url_allowed("mailto:a@b"));
    EXPECT_FALSE(shell::opener_url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(shell::opener_url_allowed("javascript:alert(1)"));
}
