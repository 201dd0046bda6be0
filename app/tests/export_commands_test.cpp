// The export file commands through the dispatcher: a temporary sibling renamed
// over the target at the end, one export per window, failures that leave the
// target as it was; and the compression options.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "commands/compress.h"
#include "commands/export.h"
#include "dispatch/command.h"
#include "media_fixtures.h"
#include "project/json.h"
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

// Runs a command as the window `label` calls it, with a JSON text or raw bytes.
Answered run(const std::string& name, std::variant<json::Value, std::string> payload, shell::Headers headers,
             const std::string& label) {
    static std::once_flag once;
    std::call_once(once, [] { init_app_state(Settings{}); });
    auto promise = std::make_shared<std::promise<Answered>>();
    auto fut = promise->get_future();
    shell::Invocation inv{name, std::move(payload), std::move(headers), label,
                          shell::Reply([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); })};
    EXPECT_TRUE(dispatch_invoke(inv)) << name;
    return fut.get();
}

json::Value args(const std::string& text) { return json::parse(text).value(); }

std::string quoted(const std::string& s) {
    std::string out;
    json::append_string(out, s);
    return out;
}

// One editor window's side of the export commands.
struct Window {
    std::string label;

    // Begins an export to `path` as if the user had chosen it in the save dialog.
    Answered begin(const std::string& path) const {
        shell::remember_chosen_path(path, shell::ChosenIn::SaveDialog);
        return run("export_begin", args("{\"path\":" + quoted(path) + "}"), {}, label);
    }
    Answered write(const std::string& bytes, const std::string& position) const {
        return run("export_write", bytes, {{"x-position", position}}, label);
    }
    Answered end() const { return run("export_end", args("{}"), {}, label); }
    Answered abort() const { return run("export_abort", args("{}"), {}, label); }
};

// Names in `folder` other than `keep`: temporary files left behind.
std::vector<std::string> others(const std::string& folder, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

const std::string kNoExport = "\"no export in progress\"";

TEST(ExportCommands, TheTargetChangesOnlyWhenTheExportEnds) {
    const std::string folder = test::temp_folder("Export");
    const std::string target = folder + "/Demo.mp4";
    std::ofstream(target) << "the old export";
    ::chmod(target.c_str(), 0640);
    const Window w{"editor-1"};

    ASSERT_EQ(w.begin(target).json, "null");
    const std::string chunk(4194304, 'b');
    EXPECT_EQ(w.write(chunk, "4194304").json, "null");
    EXPECT_EQ(w.write("head", "0").json, "null");
    EXPECT_EQ(w.write("", "99999999").json, "null");  // an empty chunk grows nothing
    EXPECT_EQ(test::read_bytes(target), "the old export");  // untouched while the export runs
    ASSERT_EQ(w.end().json, "null");

    const std::string file = test::read_bytes(target);
    ASSERT_EQ(file.size(), 2u * 4194304);
    EXPECT_EQ(file.substr(0, 4), "head");
    EXPECT_EQ(file.substr(4, 4194300), std::string(4194300, '\0'));
    EXPECT_EQ(file.substr(4194304), chunk);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
    EXPECT_TRUE(others(folder, "Demo.mp4").empty());

    // Done: later writes have nowhere to go, and ending again is harmless.
    EXPECT_EQ(w.write("late", "0").json, kNoExport);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(test::read_bytes(target).size(), 2u * 4194304);
}

TEST(ExportCommands, WritesWithoutAnOpenExportAreRefused) {
    const std::string folder = test::temp_folder("NoExport");
    const Window w{"editor-none"};
    Answered a = w.write("bytes", "0");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, kNoExport);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(w.abort().json, "null");
    // The header checks come first.
    EXPECT_EQ(w.write("bytes", "-0").json, "\"missing position\"");
    EXPECT_TRUE(stdfs::is_empty(folder));
}

TEST(ExportCommands, EachWindowWritesItsOwnExport) {
    const std::string folder = test::temp_folder("TwoWindows");
    const Window a{"editor-a"}, b{"editor-b"};
    ASSERT_EQ(a.begin(folder + "/a.mp4").json, "null");
    ASSERT_EQ(b.begin(folder + "/b.mp4").json, "null");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.write(std::string(10, char('a' + i)), std::to_string(i * 10)).json, "null");
        EXPECT_EQ(b.write(std::string(10, char('A' + i)), std::to_string(i * 10)).json, "null");
    }
    EXPECT_EQ(b.end().json, "null");
    EXPECT_EQ(a.end().json, "null");
    EXPECT_EQ(test::read_bytes(folder + "/a.mp4"), std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));
    EXPECT_EQ(test::read_bytes(folder + "/b.mp4"), std::string(10, 'A') + std::string(10, 'B') + std::string(10, 'C'));
}

TEST(ExportCommands, AnAbandonedExportLeavesNothingBehind) {
    const std::string folder = test::temp_folder("Abandoned");
    const std::string target = folder + "/clip.mp4";
    std::ofstream(target) << "keep me";
    const Window w{"editor-abandon"};

    // Cancelled by the page.
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("partial", "0").json, "null");
    EXPECT_EQ(w.abort().json, "null");
    EXPECT_EQ(w.write("more", "7").json, kNoExport);
    EXPECT_EQ(test::read_bytes(target), "keep me");
    EXPECT_TRUE(others(folder, "clip.mp4").empty());

    // Replaced by a new export of the same window, then the window goes.
    ASSERT_EQ(w.begin(folder + "/first.mp4").json, "null");
    EXPECT_EQ(w.write("first", "0").json, "null");
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("second", "0").json, "null");
    EXPECT_EQ(others(folder, "clip.mp4").size(), 1u);  // only the second export's temporary file
    abandon_export(w.label);
    EXPECT_EQ(w.end().json, "null");
    EXPECT_EQ(test::read_bytes(target), "keep me");
    EXPECT_TRUE(others(folder, "clip.mp4").empty());
}

// A killed export leaves its temporary file; the next export into that folder,
// to whatever name, removes those of processes that have ended.
TEST(ExportCommands, AnExportRemovesWhatKilledExportsLeftInItsFolder) {
    const std::string folder = test::temp_folder("Killed");
    const std::string dead = std::to_string(test::ended_process());
    const std::vector<std::string> stale = {
        "Yesterday.mp4.kv-export-" + dead + "-0",
        "Captions.srt.kv-export-" + dead + "-12",
        "Demo.mp4.tmp-" + dead + "-1",
    };
    // Kept: this process's (an export under way), a running process's, the
    // plain temporary files of other names, names of another form.
    const std::vector<std::string> kept = {
        "Yesterday.mp4.kv-export-" + std::to_string(::getpid()) + "-7",
        "Yesterday.mp4.kv-export-1-0",
        "notes.txt.tmp-" + dead + "-0",
        "Yesterday.mp4.kv-export-" + dead,
        ".kv-export-" + dead + "-0",
        "Yesterday.mp4",
    };
    for (const auto& name : stale) std::ofstream(folder + "/" + name) << "half an export";
    for (const auto& name : kept) std::ofstream(folder + "/" + name) << "keep";
    const Window w{"editor-killed"};
    ASSERT_EQ(w.begin(folder + "/Demo.mp4").json, "null");
    for (const auto& name : stale) EXPECT_FALSE(stdfs::exists(folder + "/" + name)) << name;
    EXPECT_EQ(w.write("movie", "0").json, "null");
    ASSERT_EQ(w.end().json, "null");
    std::vector<std::string> left = others(folder, "Demo.mp4");
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

TEST(ExportCommands, FailuresAnswerTheSystemsTextAndKeepTheTarget) {
    const std::string folder = test::temp_folder("Failures");
    const Window w{"editor-fail"};
    EXPECT_EQ(w.begin(folder + "/missing/out.mp4").json, quoted("No such file or directory (os error 2)"));
    stdfs::create_directory(folder + "/a folder");
    EXPECT_EQ(w.begin(folder + "/a folder").json, quoted("Is a directory (os error 21)"));
    EXPECT_EQ(w.write("x", "0").json, kNoExport);  // neither opened an export

    // The rename fails when a folder took the target's name meanwhile.
    const std::string target = folder + "/late.mp4";
    ASSERT_EQ(w.begin(target).json, "null");
    EXPECT_EQ(w.write("bytes", "0").json, "null");
    stdfs::create_directories(target + "/inside");
    Answered end = w.end();
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.json, quoted("Is a directory (os error 21)"));
    EXPECT_TRUE(stdfs::is_directory(target + "/inside"));
    EXPECT_EQ(others(folder, "late.mp4"), std::vector<std::string>{"a folder"});
    EXPECT_EQ(w.end().json, "null");

    // An offset beyond what the file system can address.
    ASSERT_EQ(w.begin(folder + "/far.mp4").json, "null");
    EXPECT_EQ(w.write("x", "18446744073709551615").json, quoted("Invalid argument (os error 22)"));
    EXPECT_EQ(w.abort().json, "null");
}

TEST(ExportCommands, ALinkedTargetIsWrittenThrough) {
    const std::string folder = test::temp_folder("Linked");
    stdfs::create_directory(folder + "/real");
    std::ofstream(folder + "/real/movie.mp4") << "old";
    stdfs::create_symlink(folder + "/real/movie.mp4", folder + "/link.mp4");
    const Window w{"editor-link"};
    ASSERT_EQ(w.begin(folder + "/link.mp4").json, "null");
    EXPECT_EQ(w.write("new", "0").json, "null");
    ASSERT_EQ(w.end().json, "null");
    EXPECT_TRUE(stdfs::is_symlink(folder + "/link.mp4"));
    EXPECT_EQ(test::read_bytes(folder + "/real/movie.mp4"), "new");
}

// A file system that runs full: a small tmpfs (needs the right to mount).
TEST(ExportCommands, AFullDiskFailsTheExportAndLeavesNoFile) {
    const std::string folder = test::temp_folder("Full");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const Window w{"editor-full"};
    const std::string target = folder + "/big.mp4";
    ASSERT_EQ(w.begin(target).json, "null");
    Answered written;
    for (int i = 0; i < 8 && written.json != quoted("No space left on device (os error 28)"); ++i)
        written = w.write(std::string(65536, 'x'), std::to_string(i * 65536));
    EXPECT_EQ(written.json, quoted("No space left on device (os error 28)"));
    EXPECT_EQ(w.abort().json, "null");
    EXPECT_TRUE(stdfs::is_empty(folder));
    ::umount(folder.c_str());
}

TEST(CompressCommands, OptionsAreReadButNothingCompresses) {
    struct Case {
        const char* opts;
        const char* answer;
    } cases[] = {
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"aac160","optimizeForWeb":true})",
         "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,720,30,"aac96"])", "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null,"keep",false])", "\"Compression is not available on Linux yet\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null])",
         "\"invalid args `opts` for command `compress_video`: invalid length 6, expected struct CompressOpts with 8 elements\""},
        {R"(["/a.mp4","/b.mp4","hevc",30,null,null,"keep",false,1])",
         "\"invalid args `opts` for command `compress_video`: invalid length 9, expected fewer elements in array\""},
        {R"({"output":"/b.mp4","codec":"h264","quality":60})",
         "\"invalid args `opts` for command `compress_video`: missing field `input`\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60})",
         "\"invalid args `opts` for command `compress_video`: missing field `audio`\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"keep","height":-1})",
         "\"invalid args `opts` for command `compress_video`: invalid value: integer `-1`, expected u32\""},
        {R"({"input":"/a.mp4","output":"/b.mp4","codec":"h264","quality":60,"audio":"keep","height":720.5})",
         "\"invalid args `opts` for command `compress_video`: invalid type: floating point `720.5`, expected u32\""},
        {R"("opts")", "\"invalid args `opts` for command `compress_video`: invalid type: string \\\"opts\\\", expected struct CompressOpts\""},
    };
    for (const Case& c : cases) {
        Answered a = run("compress_video", args(std::string("{\"opts\":") + c.opts + "}"), {}, "compress");
        EXPECT_FALSE(a.ok) << c.opts;
        EXPECT_EQ(a.json, c.answer) << c.opts;
    }
    // What the reader makes of the short forms.
    auto seven = read_compress_opts(json::parse(R"(["/a.mp4","/b.mp4","hevc",30,720,24.5,"aac96"])").value());
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->height, 720u);
    EXPECT_EQ(seven->fps, 24.5);
    EXPECT_FALSE(seven->optimizeForWeb);
    auto bare = read_compress_opts(json::parse(R"({"input":"i","output":"o","codec":"h264","quality":5,"audio":"none","x":1})").value());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->height);
    EXPECT_FALSE(bare->fps);
    EXPECT_EQ(bare->quality, 5.0);
}

}  // namespace
}  // namespace kv::cmd
