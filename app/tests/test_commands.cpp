// Project, file and media commands through the dispatcher.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/files.h"
#include "commands/media_cmds.h"
#include "commands/page_paths.h"
#include "commands/projects.h"
#include "dispatch/command.h"
#include "media_fixtures.h"
#include "project/input_log.h"
#include "project/project.h"
#include "proxy/build_jobs.h"
#include "shell/app.h"
#include "shell/chosen_paths.h"
#include "state/app_state.h"

namespace kv::cmd {
namespace {

namespace stdfs = std::filesystem;

struct Answered {
    bool ok = false;
    std::string json;
};

Answered call(const std::string& name, const std::string& payload) {
    auto promise = std::make_shared<std::promise<Answered>>();
    auto fut = promise->get_future();
    shell::Invocation inv{name, json::parse(payload).value(), {}, "editor-1",
                          shell::Reply([promise](bool ok, std::string json) {
                              promise->set_value({ok, std::move(json)});
                          })};
    EXPECT_TRUE(dispatch_invoke(inv)) << name;
    return fut.get();
}

std::string quoted(const std::string& s) {
    std::string out;
    json::append_string(out, s);
    return out;
}


// A projects folder of its own for each test, set as the one in use.
std::string use_projects_folder() {
    static std::once_flag once;
    std::call_once(once, [] { init_app_state(Settings{}); });
    const std::string root = test::temp_folder("Projects");
    app_state().settings.exchange(Settings{root});
    shell::remember_chosen_path(root, shell::ChosenIn::FolderDialog);  // as the recorder's folder menu does
    return root;
}

std::string make_project(const std::string& root, const std::string& name,
                         const std::string& json = R"({"name":"Demo","media":{"screen":"screen.mp4","mic":"mic.webm"}})") {
    const std::string dir = root + "/" + name;
    stdfs::create_directories(dir);
    std::ofstream(dir + "/project.json") << json;
    return dir;
}

const std::string kNoFile = "No such file or directory (os error 2)";

TEST(ProjectCommands, LoadAnswersProjectInputAndFolder) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Demo.kestrelvane");
    Answered a = call("load_project", "{\"dir\":" + quoted(dir) + "}");
    ASSERT_TRUE(a.ok) << a.json;
    auto v = json::parse(a.json).value();
    ASSERT_EQ(v.kind(), json::Value::Kind::Object);
    ASSERT_EQ(v.as_object().size(), 3u);
    EXPECT_EQ(v.as_object()[0].first, "project");
    EXPECT_EQ(v.as_object()[1].first, "input");
    EXPECT_EQ(v.as_object()[2].first, "dir");
    EXPECT_EQ(v.find("dir")->as_string(), dir);
    const project::Project p = project::parse_project(test::read_bytes(dir + "/project.json")).value();
    EXPECT_NE(a.json.find("\"project\":" + project::write_project(p) + ","), std::string::npos);
    // Without input.json: the empty log.
    EXPECT_NE(a.json.find("\"input\":" + project::write_input_log(project::default_input_log()) + ","),
              std::string::npos);
    // A page that needs no input log gets none.
    Answered bare = call("load_project", "{\"dir\":" + quoted(dir) + ",\"withInput\":false}");
    ASSERT_TRUE(bare.ok) << bare.json;
    EXPECT_EQ(bare.json, "{\"project\":" + project::write_project(p) + ",\"input\":null,\"dir\":" + quoted(dir) + "}");
    EXPECT_EQ(call("load_project", "{\"dir\":" + quoted(dir) + ",\"withInput\":true}").json, a.json);

    EXPECT_EQ(call("load_project", "{\"dir\":" + quoted(root + "/None.kestrelvane") + "}").json,
              quoted("cannot read project: " + kNoFile));
    std::ofstream(dir + "/project.json") << "";
    Answered bad = call("load_project", "{\"dir\":" + quoted(dir) + "}");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.json.starts_with("\"invalid project: EOF while parsing a value at line 1 column 0"))
        << bad.json;
}

TEST(ProjectCommands, LoadSeesAnInputLogAddedLater) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Log.kestrelvane");
    const std::string payload = "{\"dir\":" + quoted(dir) + "}";
    EXPECT_NE(call("load_project", payload).json.find(project::write_input_log(project::default_input_log())),
              std::string::npos);
    std::ofstream(dir + "/input.json") << R"({"bounds":{"x":0,"y":0,"width":800,"height":600}})";
    EXPECT_NE(call("load_project", payload).json.find("\"width\":800.0"), std::string::npos);
}

// The thread a command's answer comes from: the caller's for a command run
// in the call, another for one run as a job.
std::thread::id answering_thread(const std::string& name, const std::string& payload) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    auto fut = promise->get_future();
    shell::Invocation inv{name, json::parse(payload).value(), {}, "editor-1",
                          shell::Reply([promise](bool ok, std::string) {
                              promise->set_value({ok, std::this_thread::get_id()});
                          })};
    EXPECT_TRUE(dispatch_invoke(inv)) << name;
    auto [ok, id] = fut.get();
    EXPECT_TRUE(ok) << name;
    return id;
}

TEST(ProjectCommands, CommandsThatGrowWithTheProjectRunAwayFromTheCallingThread) {
    // The caller is the main thread in the app: reading a large input log or
    // computing a long render track there would stop every window.
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Jobs.kestrelvane");
    const std::string project = R"({"media":{"screen":"screen.mp4","durationMs":3000},)"
                                R"("scene":{"slices":[{"id":"a","sourceStartMs":0,"sourceEndMs":3000,"timeScale":1}]}})";
    const std::pair<const char*, std::string> cases[] = {
        {"load_project", "{\"dir\":" + quoted(dir) + "}"},
        {"compute_render_track", "{\"dir\":" + quoted(dir) + ",\"project\":" + project + ",\"fps\":60}"},
        {"auto_zoom", "{\"dir\":" + quoted(dir) + ",\"project\":" + project + ",\"zoom\":2}"},
    };
    for (const auto& [name, payload] : cases)
        EXPECT_NE(answering_thread(name, payload), std::this_thread::get_id()) << name;
    // A quick command still answers in the call.
    EXPECT_EQ(answering_thread("projects_dir", "{}"), std::this_thread::get_id());
}

TEST(ProjectCommands, SaveWritesTheIndentedDocumentInsideProjectsOnly) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Save.kestrelvane");
    const std::string project = R"({"name":"Saved","unknown":1,"media":{"screen":"s.mp4"}})";
    Answered a = call("save_project", "{\"dir\":" + quoted(dir) + ",\"project\":" + project + "}");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    const std::string written = test::read_bytes(dir + "/project.json");
    const project::Project p = project::read_project_value(json::parse(project).value()).value();
    EXPECT_EQ(written, project::write_project_indented(p));
    EXPECT_TRUE(written.starts_with("{\n  \"version\": "));
    EXPECT_EQ(written.back(), '}');
    int files = 0;
    for ([[maybe_unused]] auto& e : stdfs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1);

    EXPECT_EQ(call("save_project", "{\"dir\":" + quoted(root + "/Gone.kestrelvane") + ",\"project\":{}}").json,
              quoted(kNoFile));
    const std::string elsewhere = test::temp_folder("Documents");
    EXPECT_EQ(call("save_project", "{\"dir\":" + quoted(elsewhere) + ",\"project\":{}}").json,
              quoted("Bad project path"));
    EXPECT_FALSE(stdfs::exists(elsewhere + "/project.json"));
    Answered arg = call("save_project", "{\"dir\":" + quoted(dir) + "}");
    EXPECT_FALSE(arg.ok);
    EXPECT_TRUE(arg.json.starts_with("\"invalid args `project` for command `save_project`")) << arg.json;
}

TEST(ProjectCommands, LoadAndSaveRemoveTheTemporaryFilesOfKilledSaves) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Killed.kestrelvane");
    const std::string dead = std::to_string(test::ended_process());
    const std::string stale = dir + "/project.json.tmp-" + dead + "-0";
    // Kept: one of this process (a save may be under way), one of a running
    // process, names of another form, another file's.
    const std::vector<std::string> kept = {
        dir + "/project.json.tmp-" + std::to_string(::getpid()) + "-7",
        dir + "/project.json.tmp-1-0",
        dir + "/project.json.tmp-" + dead,
        dir + "/project.json.tmp-x-1",
        dir + "/input.json.tmp-" + dead + "-0",
    };
    for (const auto& f : kept) std::ofstream(f) << "{";
    for (const char* command : {"load_project", "save_project"}) {
        std::ofstream(stale) << "{\"name\":\"half";
        const std::string args = std::string("{\"dir\":") + quoted(dir) +
                                 (command == std::string("save_project") ? ",\"project\":{}}" : "}");
        ASSERT_TRUE(call(command, args).ok) << command;
        EXPECT_FALSE(stdfs::exists(stale)) << command;
        for (const auto& f : kept) EXPECT_TRUE(stdfs::exists(f)) << command << " " << f;
    }
}

TEST(ProjectCommands, RenameCleansTheNameAndMovesTheFolder) {
    const std::string root = use_projects_folder();
    struct Case {
        const char* typed;
        const char* folder;  // nullptr: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"a/b:c", "a-b-c", nullptr},
        {" ..notes ", "notes", nullptr},
        {"\tTabbed", "-Tabbed", nullptr},
        {"back\\slash", "back-slash", nullptr},
        {"\xE2\x80\x83Wide\xC2\xA0", "Wide", nullptr},
        {"...", nullptr, "Name can't be empty"},
        {"   ", nullptr, "Name can't be empty"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = make_project(root, "Old" + std::to_string(n++) + ".kestrelvane");
        Answered a = call("rename_project", "{\"dir\":" + quoted(dir) + ",\"name\":" + quoted(c.typed) + "}");
        if (!c.folder) {
            EXPECT_EQ(a.json, quoted(c.error)) << c.typed;
            EXPECT_TRUE(stdfs::exists(dir));
            continue;
        }
        const std::string target = root + "/" + c.folder + ".kestrelvane";
        ASSERT_TRUE(a.ok) << c.typed << ": " << a.json;
        EXPECT_EQ(a.json, quoted(target));
        EXPECT_FALSE(stdfs::exists(dir));
        EXPECT_EQ(project::parse_project(test::read_bytes(target + "/project.json"))->name, c.folder);
        stdfs::remove_all(target);
    }
    // The same name again: nothing moves, the document takes the cleaned name.
    const std::string same = make_project(root, "Same.kestrelvane");
    EXPECT_EQ(call("rename_project", "{\"dir\":" + quoted(same) + ",\"name\":\" Same \"}").json, quoted(same));
    EXPECT_EQ(project::parse_project(test::read_bytes(same + "/project.json"))->name, "Same");
    // Taken, or not a project folder.
    make_project(root, "Taken.kestrelvane");
    EXPECT_EQ(call("rename_project", "{\"dir\":" + quoted(same) + ",\"name\":\"Taken\"}").json,
              quoted("A project named \xE2\x80\x9CTaken\xE2\x80\x9D already exists"));
    const std::string plain = test::temp_folder("Plain");
    EXPECT_EQ(call("rename_project", "{\"dir\":" + quoted(plain) + ",\"name\":\"X\"}").json,
              quoted("Bad project path"));
    EXPECT_EQ(call("rename_project", "{\"dir\":\"\",\"name\":\"X\"}").json, quoted("Bad project path"));
}

TEST(ProjectCommands, RecentProjectsNewestFirst) {
    const std::string root = use_projects_folder();
    auto age = [](const std::string& dir, int secs) {
        struct timespec t[2] = {{1700000000 + secs, 0}, {1700000000 + secs, 0}};
        ::utimensat(AT_FDCWD, dir.c_str(), t, 0);
    };
    age(make_project(root, "Older.kestrelvane"), 10);
    age(make_project(root, "My.Demo.kestrelvane"), 30);
    age(make_project(root, "Newest.kestrelvane"), 50);
    stdfs::create_directories(root + "/NoDocument.kestrelvane");
    make_project(root, "Shout.KESTRELVANE");
    make_project(root, ".kestrelvane");
    std::ofstream(root + "/file.kestrelvane") << "not a folder";
    Answered a = call("recent_projects", "{}");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.json, "[{\"dir\":" + quoted(root + "/Newest.kestrelvane") +
                          ",\"name\":\"Newest\",\"modified\":1700000050},{\"dir\":" +
                          quoted(root + "/My.Demo.kestrelvane") +
                          ",\"name\":\"My.Demo\",\"modified\":1700000030},{\"dir\":" +
                          quoted(root + "/Older.kestrelvane") + ",\"name\":\"Older\",\"modified\":1700000010}]");
    app_state().settings.exchange(Settings{root + "/missing"});
    EXPECT_EQ(call("recent_projects", "{}").json, "[]");
}

TEST(FileCommands, ReadTextFileWithinFiveMegabytes) {
    const std::string dir = make_project(use_projects_folder(), "Text.kestrelvane");
    std::ofstream(dir + "/exact.srt") << std::string(5 * 1024 * 1024, 'a');
    std::ofstream(dir + "/over.srt") << std::string(5 * 1024 * 1024 + 1, 'a');
    std::ofstream(dir + "/marks.srt") << "\xEF\xBB\xBF\xEF\xBB\xBFhi\xEF\xBB\xBF \xFF!";
    Answered exact = call("read_text_file", "{\"path\":" + quoted(dir + "/exact.srt") + "}");
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(exact.json.size(), 5u * 1024 * 1024 + 2);
    EXPECT_EQ(call("read_text_file", "{\"path\":" + quoted(dir + "/over.srt") + "}").json,
              quoted("That file is larger than 5 MB"));
    EXPECT_EQ(call("read_text_file", "{\"path\":" + quoted(dir + "/marks.srt") + "}").json,
              quoted("hi\xEF\xBB\xBF \xEF\xBF\xBD!"));
    EXPECT_EQ(call("read_text_file", "{\"path\":" + quoted(dir + "/none.srt") + "}").json, quoted(kNoFile));
}

// A named pipe without a writer, a folder and a device (picked in the open
// dialog): refused at once,
// and the next call is answered. (A reader stuck on the pipe is let go by a
// writer, so that a failure does not hang the test program.)
TEST(FileCommands, ReadsRefuseWhatIsNotARegularFile) {
    const std::string dir = make_project(use_projects_folder(), "Special.kestrelvane");
    const std::string fifo = dir + "/subtitles.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    shell::remember_chosen_path("/dev/zero", shell::ChosenIn::OpenDialog);
    struct Case {
        std::string path, answer;
    };
    const Case cases[] = {
        {fifo, quoted("That is not a regular file")},
        {dir, quoted("Is a directory (os error 21)")},
        {"/dev/zero", quoted("That is not a regular file")},
    };
    for (const char* command : {"read_text_file", "read_image_data_url"}) {
        for (const Case& c : cases) {
            auto answered = std::async(std::launch::async, [&] { return call(command, "{\"path\":" + quoted(c.path) + "}"); });
            if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
                FAIL() << command << " did not answer for " << c.path;
            }
            const Answered a = answered.get();
            EXPECT_FALSE(a.ok) << command << " " << c.path;
            EXPECT_EQ(a.json, c.answer) << command << " " << c.path;
        }
    }
    std::ofstream(dir + "/after.srt") << "next";
    EXPECT_EQ(call("read_text_file", "{\"path\":" + quoted(dir + "/after.srt") + "}").json, "\"next\"");
}

TEST(FileCommands, ImagesBecomeDataUrls) {
    EXPECT_EQ(image_data_url("Photo.JPG", "abc"), "data:image/jpeg;base64,YWJj");
    EXPECT_EQ(image_data_url("shot.jpe", "abcd"), "data:application/octet-stream;base64,YWJjZA==");
    EXPECT_EQ(image_data_url(".png", ""), "data:image/png;base64,");
    EXPECT_EQ(image_data_url("a.b/noext", "ab"), "data:application/octet-stream;base64,YWI=");
    EXPECT_EQ(image_data_url("x.SVG", "<"), "data:image/svg+xml;base64,PA==");
    EXPECT_EQ(image_data_url("x.tif", ""), "data:image/tiff;base64,");
    const std::string dir = make_project(use_projects_folder(), "Images.kestrelvane");
    const std::string exact = dir + "/exact.png", over = dir + "/over.png";
    std::ofstream(exact) << "";
    std::ofstream(over) << "";
    stdfs::resize_file(exact, 40 * 1024 * 1024);
    stdfs::resize_file(over, 40 * 1024 * 1024 + 1);
    Answered a = call("read_image_data_url", "{\"path\":" + quoted(exact) + "}");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.json.starts_with("\"data:image/png;base64,AAAA"));
    EXPECT_EQ(call("read_image_data_url", "{\"path\":" + quoted(over) + "}").json,
              quoted("That image is larger than 40 MB"));
    EXPECT_EQ(call("read_image_data_url", "{\"path\":" + quoted(dir + "/none.png") + "}").json, quoted(kNoFile));
}

TEST(FileCommands, CopyAndRemoveActOnlyWherePagesAct) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Files.kestrelvane");
    std::ofstream(dir + "/screen.mp4") << "recording";
    std::ofstream(dir + "/mic.webm") << "voice";
    const std::string outside = test::temp_folder("Outside");
    std::ofstream(outside + "/song.mp3") << "music!";
    shell::remember_chosen_path(outside + "/song.mp3", shell::ChosenIn::OpenDialog);  // as adding music does
    auto copy = [](const std::string& src, const std::string& dst) {
        return call("copy_file", "{\"src\":" + quoted(src) + ",\"dst\":" + quoted(dst) + "}");
    };
    auto remove = [](const std::string& path) { return call("remove_file", "{\"path\":" + quoted(path) + "}"); };

    // Into a project, and replacing a file there.
    EXPECT_EQ(copy(outside + "/song.mp3", dir + "/music-1.mp3").json, "6");
    std::ofstream(outside + "/song.mp3") << "longer music";
    EXPECT_EQ(copy(outside + "/song.mp3", dir + "/music-1.mp3").json, "12");
    EXPECT_EQ(test::read_bytes(dir + "/music-1.mp3"), "longer music");
    // Never over the project's own recording, nor deleting it.
    std::ofstream(dir + "/input.json") << "{}";
    for (const char* own : {"screen.mp4", "mic.webm", "project.json", "input.json"}) {
        const std::string path = dir + "/" + own;
        const std::string before = test::read_bytes(path);
        EXPECT_EQ(copy(outside + "/song.mp3", path).json,
                  quoted("That would replace a file of the project's recording: " + path));
        EXPECT_EQ(remove(path).json, quoted("That would delete a file of the project's recording: " + path));
        EXPECT_EQ(test::read_bytes(path), before) << own;
    }
    EXPECT_EQ(test::read_bytes(dir + "/screen.mp4"), "recording");
    // Not outside the projects unless the user chose the place.
    const std::string target = outside + "/copy.mp4";
    Answered refused = copy(dir + "/screen.mp4", target);
    EXPECT_EQ(refused.json, quoted(outside_projects_text(target)));
    EXPECT_FALSE(stdfs::exists(target));
    shell::remember_chosen_path(target, shell::ChosenIn::SaveDialog);  // as saving a raw copy does
    EXPECT_EQ(copy(dir + "/screen.mp4", target).json, "9");
    EXPECT_EQ(copy(dir + "/none.mp4", dir + "/x.mp4").json, quoted(kNoFile));
    // Anywhere inside the projects folder.
    EXPECT_EQ(copy(outside + "/song.mp3", root + "/loose.mp3").json, "12");

    EXPECT_EQ(remove(dir + "/music-1.mp3").json, "null");
    EXPECT_EQ(remove(dir + "/music-1.mp3").json, quoted(kNoFile));
    // A file picked to be read is neither deleted nor replaced.
    EXPECT_EQ(remove(outside + "/song.mp3").json, quoted(outside_projects_text(outside + "/song.mp3")));
    EXPECT_EQ(copy(dir + "/screen.mp4", outside + "/song.mp3").json, quoted(outside_projects_text(outside + "/song.mp3")));
    EXPECT_EQ(test::read_bytes(outside + "/song.mp3"), "longer music");
    // The export's temporary file beside a chosen target.
    const std::string temp = outside + "/copy.kv-tmp-1700000000000.mp4";
    std::ofstream(temp) << "raw";
    EXPECT_EQ(remove(temp).json, "null");
    EXPECT_EQ(remove(root + "/loose.mp3").json, "null");
}

// Reads, and copies from, take the files of a project and the files the
// user picked in an open dialog: nothing else, however the path leads there.
TEST(FileCommands, ReadsTakeProjectFilesAndPickedFilesOnly) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Reads.kestrelvane");
    std::ofstream(dir + "/notes.srt") << "project";
    const std::string outside = test::temp_folder("ReadOutside");
    std::ofstream(outside + "/secret.txt") << "secret";
    std::ofstream(outside + "/picked.srt") << "picked";
    shell::remember_chosen_path(outside + "/picked.srt", shell::ChosenIn::OpenDialog);
    stdfs::create_symlink(outside + "/secret.txt", dir + "/link.srt");
    stdfs::create_symlink(outside, dir + "/linked");
    const stdfs::path below_root = stdfs::path(dir).relative_path();
    std::string up = dir;  // climbs from the project to "/"
    for (auto it = below_root.begin(); it != below_root.end(); ++it) up += "/..";
    struct Case {
        std::string path;
        const char* bytes;  // nullptr: refused
    };
    const Case cases[] = {
        {dir + "/notes.srt", "project"},
        {dir + "/../Reads.kestrelvane/notes.srt", "project"},
        {outside + "/picked.srt", "picked"},
        {dir + "/linked/picked.srt", "picked"},
        {outside + "/secret.txt", nullptr},
        {outside + "/missing.srt", nullptr},
        {up + outside + "/secret.txt", nullptr},
        {dir + "/link.srt", nullptr},
        {dir + "/linked/secret.txt", nullptr},
        {"/etc/passwd", nullptr},
        {"/proc/self/environ", nullptr},
    };
    const std::string copied = dir + "/copy.bin";
    for (const Case& c : cases) {
        const std::string arg = "{\"path\":" + quoted(c.path) + "}";
        stdfs::remove(copied);
        const Answered text = call("read_text_file", arg);
        const Answered image = call("read_image_data_url", arg);
        const Answered copy = call("copy_file", "{\"src\":" + quoted(c.path) + ",\"dst\":" + quoted(copied) + "}");
        if (!c.bytes) {
            const std::string refused = quoted(outside_reads_text(c.path));
            EXPECT_EQ(text.json, refused) << c.path;
            EXPECT_EQ(image.json, refused) << c.path;
            EXPECT_EQ(copy.json, refused) << c.path;
            EXPECT_FALSE(stdfs::exists(copied)) << c.path;
            continue;
        }
        EXPECT_EQ(text.json, quoted(c.bytes)) << c.path;
        EXPECT_EQ(image.json, quoted(image_data_url(c.path, c.bytes))) << c.path;
        EXPECT_EQ(copy.json, std::to_string(std::string(c.bytes).size())) << c.path;
        EXPECT_EQ(test::read_bytes(copied), c.bytes) << c.path;
    }
}

// Each kind of dialog keeps its latest picks: a file picked that many picks
// ago no longer opens, one picked again does, and the projects folder chosen
// in the folder dialog stays chosen.
TEST(FileCommands, OnlyTheLatestPicksCount) {
    const std::string root = use_projects_folder();
    const std::string outside = test::temp_folder("Picks");
    const std::string first = outside + "/first.srt", again = outside + "/again.srt";
    std::ofstream(first) << "1";
    std::ofstream(again) << "2";
    shell::remember_chosen_path(first, shell::ChosenIn::OpenDialog);
    shell::remember_chosen_path(again, shell::ChosenIn::OpenDialog);
    for (std::size_t i = 0; i + 1 < shell::kChosenPerDialog; ++i) {
        if (i == 10) shell::remember_chosen_path(again, shell::ChosenIn::OpenDialog);
        shell::remember_chosen_path(outside + "/other-" + std::to_string(i) + ".srt", shell::ChosenIn::OpenDialog);
    }
    auto read = [](const std::string& path) { return call("read_text_file", "{\"path\":" + quoted(path) + "}").json; };
    EXPECT_EQ(read(first), quoted(outside_reads_text(first)));
    EXPECT_EQ(read(again), "\"2\"");
    std::ofstream(root + "/loose.txt") << "x";
    EXPECT_EQ(call("remove_file", "{\"path\":" + quoted(root + "/loose.txt") + "}").json, "null");
}

TEST(FileCommands, ExportsWriteOnlyWhereTheUserSaved) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Export.kestrelvane");
    const std::string outside = test::temp_folder("ExportOutside");
    const std::string precious = outside + "/notes.txt";
    std::ofstream(precious) << "precious";
    auto begin = [](const std::string& path) { return call("export_begin", "{\"path\":" + quoted(path) + "}"); };
    auto write_one = [](const std::string& path, const std::string& bytes) {
        shell::Invocation inv{"export_write", bytes, {{"x-position", "0"}}, "editor-1",
                              shell::Reply([](bool, std::string) {})};
        EXPECT_TRUE(dispatch_invoke(inv));
        call("export_end", "{}");
        return test::read_bytes(path);
    };
    // Not a file the user never saved to: not in the home folder, not even
    // inside a project, not one picked in an open dialog or inside a chosen folder.
    shell::remember_chosen_path(outside + "/opened.mp4", shell::ChosenIn::OpenDialog);
    std::ofstream(outside + "/opened.mp4") << "opened";
    shell::remember_chosen_path(outside, shell::ChosenIn::FolderDialog);
    for (const std::string& path : {precious, dir + "/out.mp4", outside + "/opened.mp4", outside + "/new.mp4"}) {
        EXPECT_EQ(begin(path).json, quoted(outside_projects_text(path))) << path;
        write_one(path, "overwritten");
    }
    EXPECT_EQ(test::read_bytes(precious), "precious");
    EXPECT_EQ(test::read_bytes(outside + "/opened.mp4"), "opened");
    EXPECT_FALSE(stdfs::exists(dir + "/out.mp4"));
    EXPECT_FALSE(stdfs::exists(outside + "/new.mp4"));

    // A path picked in a save dialog, and the export's temporary file beside it.
    const std::string target = outside + "/Demo.mp4";
    shell::remember_chosen_path(target, shell::ChosenIn::SaveDialog);
    EXPECT_EQ(begin(target).json, "null");
    EXPECT_EQ(write_one(target, "movie"), "movie");
    EXPECT_EQ(begin(outside + "/Demo.kv-tmp-1700000000000.mp4").json, "null");
    call("export_end", "{}");
    EXPECT_FALSE(begin(outside + "/Other.kv-tmp-1700000000000.mp4").ok);
    // The test export path.
    setenv("KESTRELVANE_TEST_EXPORT_PATH", (outside + "/forced.mp4").c_str(), 1);
    EXPECT_EQ(begin(outside + "/forced.mp4").json, "null");
    EXPECT_EQ(write_one(outside + "/forced.mp4", "forced"), "forced");
    unsetenv("KESTRELVANE_TEST_EXPORT_PATH");
}

TEST(FileCommands, TheProjectsFolderWidensTheScopeOnlyWhenChosen) {
    use_projects_folder();
    const std::string profile = test::temp_folder("Profile");
    const std::string saved_appdata = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    const std::string saved_profile = std::getenv("USERPROFILE") ? std::getenv("USERPROFILE") : "";
    setenv("APPDATA", (profile + "/AppData").c_str(), 1);
    setenv("USERPROFILE", profile.c_str(), 1);
    auto set_dir = [](const std::string& payload) { return call("set_projects_dir", "{\"path\":" + payload + "}"); };
    auto remove = [](const std::string& path) { return call("remove_file", "{\"path\":" + quoted(path) + "}").json; };

    // A page sets the home folder as the projects folder: stored, created and
    // in use, but a loose file there stays out of reach.
    const std::string home = test::temp_folder("Home") + "/Set By Page";
    EXPECT_EQ(set_dir(quoted(home)).json, quoted(home));
    EXPECT_TRUE(stdfs::is_directory(home));
    EXPECT_EQ(call("get_settings", "{}").json, "{\"projectsDir\":" + quoted(home) + "}");
    EXPECT_EQ(test::read_bytes(profile + "/AppData/Kestrelvane/settings.json"),
              "{\n  \"projectsDir\": " + quoted(home) + "\n}");
    std::ofstream(home + "/letter.txt") << "mine";
    EXPECT_EQ(remove(home + "/letter.txt"), quoted(outside_projects_text(home + "/letter.txt")));
    EXPECT_EQ(call("copy_file", "{\"src\":" + quoted(home + "/letter.txt") + ",\"dst\":" +
                                    quoted(home + "/sub/letter.txt") + "}").json,
              quoted(outside_projects_text(home + "/sub/letter.txt")));
    EXPECT_EQ(test::read_bytes(home + "/letter.txt"), "mine");
    // Its project folders are still the pages' to act in.
    const std::string project = make_project(home, "Take.kestrelvane");
    std::ofstream(project + "/music-1.mp3") << "x";
    EXPECT_EQ(remove(project + "/music-1.mp3"), "null");
    // Chosen in the folder dialog, the folder is the pages' too.
    shell::remember_chosen_path(home, shell::ChosenIn::FolderDialog);
    stdfs::create_directories(home + "/sub");
    std::ofstream(home + "/sub/loose.txt") << "x";
    EXPECT_EQ(remove(home + "/sub/loose.txt"), "null");
    // The default folder is the pages' as well.
    const std::string fallback = profile + "/Kestrelvane Projects";
    EXPECT_EQ(set_dir("null").json, quoted(fallback));
    EXPECT_EQ(test::read_bytes(profile + "/AppData/Kestrelvane/settings.json"), "{\n  \"projectsDir\": null\n}");
    std::ofstream(fallback + "/loose.txt") << "x";
    EXPECT_EQ(remove(fallback + "/loose.txt"), "null");

    setenv("APPDATA", saved_appdata.c_str(), 1);
    setenv("USERPROFILE", saved_profile.c_str(), 1);
    if (saved_appdata.empty()) unsetenv("APPDATA");
    if (saved_profile.empty()) unsetenv("USERPROFILE");
}

TEST(FileCommands, PathsWithANulCharacterAreRefused) {
    // Each path looks like one inside a project, but the system would take
    // only the text before the NUL: a file in a folder outside every project.
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Nul.kestrelvane");
    std::ofstream(dir + "/screen.mp4") << "recording";
    const std::string outside = test::temp_folder("NulOutside");
    std::ofstream(outside + "/victim") << "keep me";
    const std::string hostile = quoted(outside + "/victim" + std::string(1, '\0') + "/../" + dir + "/x.mp4");
    const std::string hostile_dir = quoted(outside + "/made" + std::string(1, '\0') + "/../" + dir);
    const std::string project = R"({"media":{"screen":"screen.mp4"}})";
    const std::string d = quoted(dir);
    struct Case {
        const char* command;
        std::string payload;
        const char* key;
    };
    const Case cases[] = {
        {"copy_file", "{\"src\":" + quoted(dir + "/screen.mp4") + ",\"dst\":" + hostile + "}", "dst"},
        {"copy_file", "{\"src\":" + hostile + ",\"dst\":" + quoted(dir + "/copy.mp4") + "}", "src"},
        {"remove_file", "{\"path\":" + hostile + "}", "path"},
        {"read_text_file", "{\"path\":" + hostile + "}", "path"},
        {"read_image_data_url", "{\"path\":" + hostile + "}", "path"},
        {"reveal_in_finder", "{\"path\":" + hostile + "}", "path"},
        {"export_begin", "{\"path\":" + hostile + "}", "path"},
        {"set_projects_dir", "{\"path\":" + hostile_dir + "}", "path"},
        {"save_project", "{\"dir\":" + hostile_dir + ",\"project\":" + project + "}", "dir"},
        {"load_project", "{\"dir\":" + hostile_dir + "}", "dir"},
        {"rename_project", "{\"dir\":" + hostile_dir + ",\"name\":\"Other\"}", "dir"},
        {"ensure_proxy", "{\"dir\":" + hostile_dir + ",\"screen\":\"screen.mp4\"}", "dir"},
        {"ensure_proxy", "{\"dir\":" + d + ",\"screen\":" + hostile + "}", "screen"},
        {"ensure_proxy", "{\"dir\":" + d + ",\"screen\":\"screen.mp4\",\"camera\":" + hostile + "}", "camera"},
        {"level_mic", "{\"dir\":" + d + ",\"file\":" + hostile + "}", "file"},
        {"audio_levels", "{\"dir\":" + d + ",\"file\":" + hostile + "}", "file"},
        {"compute_render_track", "{\"dir\":" + hostile_dir + ",\"project\":" + project + ",\"fps\":30}", "dir"},
        {"auto_zoom", "{\"dir\":" + hostile_dir + ",\"project\":" + project + ",\"zoom\":2}", "dir"},
        {"find_idle", "{\"dir\":" + hostile_dir + ",\"project\":" + project + ",\"minIdleMs\":1000,\"keepSpeech\":false}",
         "dir"},
        {"open_editor", "{\"dir\":" + hostile_dir + "}", "dir"},
        {"show_compressor", "{\"input\":" + hostile + "}", "input"},
        {"probe_video", "{\"path\":" + hostile + "}", "path"},
        {"camera_begin", "{\"ext\":\"webm\\u0000/../../x\"}", "ext"},
    };
    const Settings before = app_state().settings.copy();
    for (const Case& c : cases) {
        Answered a = call(c.command, c.payload);
        EXPECT_EQ(a.json, quoted(std::string("invalid args `") + c.key + "` for command `" + c.command +
                                 "`: the path contains a NUL character"))
            << c.command;
    }
    int files = 0;
    for ([[maybe_unused]] auto& e : stdfs::directory_iterator(outside)) ++files;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(test::read_bytes(outside + "/victim"), "keep me");
    EXPECT_EQ(app_state().settings.copy().projectsDir, before.projectsDir);
}

TEST(FileCommands, ExportLocations) {
    unsetenv("KESTRELVANE_TEST_EXPORT_PATH");
    EXPECT_EQ(call("test_export_path", "{}").json, "null");
    setenv("KESTRELVANE_TEST_EXPORT_PATH", "", 1);
    EXPECT_EQ(call("test_export_path", "{}").json, "null");
    setenv("KESTRELVANE_TEST_EXPORT_PATH", "/tmp/out.mp4", 1);
    EXPECT_EQ(call("test_export_path", "{}").json, "\"/tmp/out.mp4\"");
    unsetenv("KESTRELVANE_TEST_EXPORT_PATH");
    Answered dir = call("default_export_dir", "{}");
    ASSERT_TRUE(dir.ok);
    EXPECT_TRUE(stdfs::is_directory(json::parse(dir.json)->as_string()) ||
                json::parse(dir.json)->as_string() == path_text(user_profile_dir()));

    // Videos when it exists, then Documents, then the profile folder.
    const stdfs::path profile = test::temp_folder("Profile");
    const stdfs::path videos = profile / "Videos", docs = profile / "Docs";
    EXPECT_EQ(choose_export_dir(videos, docs, profile), profile);
    EXPECT_EQ(choose_export_dir(std::nullopt, std::nullopt, profile), profile);
    stdfs::create_directories(profile / "Documents");
    EXPECT_EQ(choose_export_dir(std::nullopt, std::nullopt, profile), profile / "Documents");
    EXPECT_EQ(choose_export_dir(videos, docs, profile), profile);  // the desktop names another Documents
    stdfs::create_directories(docs);
    EXPECT_EQ(choose_export_dir(videos, docs, profile), docs);
    stdfs::create_directories(videos);
    EXPECT_EQ(choose_export_dir(videos, docs, profile), videos);
    EXPECT_EQ(choose_export_dir(std::nullopt, docs, profile), docs);
}

TEST(MediaCommands, EnsureProxyAndLevelMicInProjectFolders) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Media.kestrelvane",
                                         R"({"media":{"screen":"screen.mp4","durationMs":10000}})");
    stdfs::copy_file(test::media_fixture("frames.mp4"), dir + "/screen.mp4");
    stdfs::copy_file(test::media_fixture("tone.wav"), dir + "/mic.wav");
    std::mutex lock;
    std::vector<std::string> events;
    const auto id = shell::App::get().listen_native("proxy-progress", [&](const std::string& p) {
        std::lock_guard g(lock);
        events.push_back(p);
    });
    Answered proxy = call("ensure_proxy", "{\"dir\":" + quoted(dir) + ",\"screen\":\"screen.mp4\",\"camera\":null}");
    shell::App::get().unlisten_native(id);
    ASSERT_TRUE(proxy.ok) << proxy.json;
    EXPECT_EQ(proxy.json, test::read_bytes(dir + "/proxy.json"));
    EXPECT_EQ(proxy.json, R"({"version":5,"screen":{"n":300,"fps":30.0,"w":320,"h":240},"camera":null})");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "1.0");

    Answered level = call("level_mic", "{\"dir\":" + quoted(dir) + ",\"file\":\"mic.wav\"}");
    EXPECT_EQ(level.json, "\"mic-leveled-v2.wav\"");
    EXPECT_TRUE(stdfs::exists(dir + "/mic-leveled-v2.wav"));

    const std::string plain = test::temp_folder("NotAProject");
    stdfs::copy_file(test::media_fixture("frames.mp4"), plain + "/screen.mp4");
    EXPECT_EQ(call("ensure_proxy", "{\"dir\":" + quoted(plain) + ",\"screen\":\"screen.mp4\"}").json,
              quoted("Bad project path"));
    EXPECT_EQ(call("level_mic", "{\"dir\":" + quoted(plain) + ",\"file\":\"screen.mp4\"}").json,
              quoted("Bad project path"));

    // Window levels: 50 ms windows, as the pages measure them.
    Answered levels = call("audio_levels", "{\"dir\":" + quoted(dir) + ",\"file\":\"mic.wav\"}");
    ASSERT_TRUE(levels.ok) << levels.json.substr(0, 200);
    const json::Value lv = json::parse(levels.json).value();
    EXPECT_GT(lv.find("rate")->number(), 0);
    EXPECT_GT(lv.find("first")->as_array().size(), 10u);
    EXPECT_GT(lv.find("peak")->number(), 0);
    for (const std::string bad : {"../mic.wav", "..", ""}) {
        EXPECT_EQ(call("audio_levels", "{\"dir\":" + quoted(dir) + ",\"file\":" + quoted(bad) + "}").json,
                  quoted(outside_reads_text(bad))) << bad;
    }
    EXPECT_EQ(call("audio_levels", "{\"dir\":" + quoted(dir) + ",\"file\":\"gone.m4a\"}").json,
              quoted("No such file or directory (os error 2)"));
    EXPECT_FALSE(stdfs::exists(plain + "/proxy.json"));
    Answered missing = call("level_mic", "{\"dir\":" + quoted(dir) + "}");
    EXPECT_TRUE(missing.json.starts_with("\"invalid args `file` for command `level_mic`")) << missing.json;
}

// Finding idle stretches that keep speech levels the microphone track into
// the folder: only where level_mic may write, a project folder, however the
// path is spelt.
TEST(MediaCommands, TheLevelledCopyIsWrittenIntoProjectsOnly) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Speech.kestrelvane");
    const std::string plain = test::temp_folder("PlainSpeech");
    for (const std::string& folder : {dir, plain}) stdfs::copy_file(test::media_fixture("tone.wav"), folder + "/mic.wav");
    stdfs::create_directory_symlink(plain, root + "/Alias.kestrelvane");
    const stdfs::path top = stdfs::path(dir).parent_path().parent_path().parent_path();
    struct Case {
        std::string dir;
        bool project;
    };
    const Case cases[] = {
        {dir, true},
        {root + "/./Speech.kestrelvane/", true},
        {plain, false},
        {dir + "/../../../" + stdfs::relative(plain, top).string(), false},
        {root + "/Alias.kestrelvane", false},
    };
    for (const Case& c : cases) {
        const std::string d = quoted(c.dir);
        const std::string payloads[][2] = {
            {"level_mic", "{\"dir\":" + d + ",\"file\":\"mic.wav\"}"},
            {"find_idle", "{\"dir\":" + d + R"(,"project":{"media":{"durationMs":1000,"mic":"mic.wav"}},)" +
                              R"("minIdleMs":100,"keepSpeech":true})"},
        };
        for (const auto& [command, payload] : payloads) {
            for (const std::string& folder : {dir, plain}) stdfs::remove(folder + "/mic-leveled-v2.wav");
            const Answered a = call(command, payload);
            EXPECT_EQ(a.ok, c.project) << command << " " << c.dir << ": " << a.json;
            if (!c.project) {
                EXPECT_EQ(a.json, quoted("Bad project path")) << command << " " << c.dir;
            }
            EXPECT_EQ(stdfs::exists(dir + "/mic-leveled-v2.wav"), c.project) << command << " " << c.dir;
            EXPECT_FALSE(stdfs::exists(plain + "/mic-leveled-v2.wav")) << command << " " << c.dir;
        }
    }
}

// The commands that read a project's recordings take plain names of files in
// the folder: a page cannot have other media on disk levelled, measured or
// turned into proxy frames inside a project, where it could then fetch them.
TEST(MediaCommands, RecordingsAreReadByPlainNamesInTheFolderOnly) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(root, "Scope.kestrelvane");
    const std::string other = make_project(root, "Other.kestrelvane");
    const std::string outside = test::temp_folder("MediaOutside");
    for (const std::string& folder : {dir, other, outside}) {
        stdfs::copy_file(test::media_fixture("frames.mp4"), folder + "/frames.mp4");
        stdfs::copy_file(test::media_fixture("tone.wav"), folder + "/tone.wav");
    }
    stdfs::create_directory(dir + "/sub");
    stdfs::copy_file(test::media_fixture("tone.wav"), dir + "/sub/tone.wav");
    stdfs::copy_file(test::media_fixture("frames.mp4"), dir + "/sub/frames.mp4");
    for (const char* f : {"tone.wav", "frames.mp4"}) {
        stdfs::create_symlink(outside + "/" + f, dir + "/out-" + f);
        stdfs::create_symlink(other + "/" + f, dir + "/other-" + f);
    }
    // A name for the file `f`, the file of that name in the folder when
    // allowed is true.
    struct Name {
        std::string (*make)(const std::string& dir, const std::string& outside, const std::string& f);
        bool allowed;
    };
    const Name names[] = {
        {[](const std::string&, const std::string&, const std::string& f) { return f; }, true},
        {[](const std::string&, const std::string&, const std::string& f) { return "other-" + f; }, true},
        {[](const std::string& d, const std::string& o, const std::string& f) {
             return stdfs::relative(o + "/" + f, d).string();
         }, false},
        {[](const std::string&, const std::string& o, const std::string& f) { return o + "/" + f; }, false},
        {[](const std::string&, const std::string&, const std::string& f) { return "sub/" + f; }, false},
        {[](const std::string&, const std::string&, const std::string& f) { return "./" + f; }, false},
        {[](const std::string&, const std::string&, const std::string& f) { return "out-" + f; }, false},
        {[](const std::string&, const std::string&, const std::string&) { return std::string(".."); }, false},
        {[](const std::string&, const std::string&, const std::string&) { return std::string("."); }, false},
        {[](const std::string&, const std::string&, const std::string&) { return std::string(); }, false},
    };
    // Each command with the file it reads and where it would write.
    struct Command {
        const char* name;
        const char* file;
        std::string (*payload)(const std::string& d, const std::string& n);
        const char* writes;
    };
    const Command commands[] = {
        {"level_mic", "tone.wav",
         [](const std::string& d, const std::string& n) { return "{\"dir\":" + d + ",\"file\":" + n + "}"; },
         "mic-leveled-v2.wav"},
        {"find_idle", "tone.wav",
         [](const std::string& d, const std::string& n) {
             return "{\"dir\":" + d + R"(,"project":{"media":{"durationMs":1000,"mic":)" + n +
                    R"(}},"minIdleMs":100,"keepSpeech":true})";
         },
         "mic-leveled-v2.wav"},
        {"audio_levels", "tone.wav",
         [](const std::string& d, const std::string& n) { return "{\"dir\":" + d + ",\"file\":" + n + "}"; },
         nullptr},
        {"ensure_proxy", "frames.mp4",
         [](const std::string& d, const std::string& n) {
             return "{\"dir\":" + d + ",\"screen\":" + n + ",\"camera\":null}";
         },
         "proxy-screen.kvi"},
        {"ensure_proxy", "frames.mp4",
         [](const std::string& d, const std::string& n) {
             return "{\"dir\":" + d + ",\"screen\":\"frames.mp4\",\"camera\":" + n + "}";
         },
         "proxy-camera.kvi"},
    };
    for (const Command& c : commands) {
        for (const Name& n : names) {
            const std::string name = n.make(dir, outside, c.file);
            if (name.empty() && c.name == std::string("find_idle")) continue;  // no microphone: no speech to keep
            for (const char* f : {"mic-leveled-v2.wav", "proxy.json", "proxy-screen.kvi", "proxy-screen.idx",
                                  "proxy-camera.kvi", "proxy-camera.idx"})
                stdfs::remove(dir + "/" + f);
            const Answered a = call(c.name, c.payload(quoted(dir), quoted(name)));
            EXPECT_EQ(a.ok, n.allowed) << c.name << " " << name << ": " << a.json.substr(0, 200);
            if (!n.allowed) {
                EXPECT_EQ(a.json, quoted("Not a file Kestrelvane may read: " + name)) << c.name;
            }
            if (c.writes) {
                EXPECT_EQ(stdfs::exists(dir + "/" + c.writes), n.allowed) << c.name << " " << name;
            }
        }
    }
}

TEST(MediaCommands, BackgroundBuildAfterARecording) {
    const std::string root = use_projects_folder();
    const std::string dir = make_project(
        root, "Recorded.kestrelvane",
        R"({"media":{"screen":"screen.mp4","camera":"camera.webm","mic":"mic.m4a","durationMs":10000}})");
    stdfs::copy_file(test::media_fixture("frames.mp4"), dir + "/screen.mp4");
    stdfs::copy_file(test::media_fixture("camera.webm"), dir + "/camera.webm");
    stdfs::copy_file(test::media_fixture("speech.m4a"), dir + "/mic.m4a");
    const fs::FolderId id = *fs::folder_id(dir);
    start_proxy_background_build(dir);
    EXPECT_FALSE(proxy::begin_proxy_build(id));  // claimed while it runs
    for (int i = 0; i < 600 && !stdfs::exists(dir + "/mic-leveled-v2.wav"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(stdfs::exists(dir + "/mic-leveled-v2.wav"));
    EXPECT_EQ(test::read_bytes(dir + "/proxy.json"),
              R"({"version":5,"screen":{"n":300,"fps":30.0,"w":320,"h":240},"camera":{"n":90,"fps":30.0,"w":320,"h":240}})");
    EXPECT_TRUE(proxy::begin_proxy_build(id));  // released
    proxy::end_proxy_build(id);
    // The editor's ensure_proxy then reuses what the background build made.
    EXPECT_EQ(call("ensure_proxy", "{\"dir\":" + quoted(dir) + ",\"screen\":\"screen.mp4\",\"camera\":\"camera.webm\"}").json,
              test::read_bytes(dir + "/proxy.json"));
}

}  // namespace
}  // namespace kv::cmd
