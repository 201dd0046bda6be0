// The quit protocol over fake windows whose pages close at once, hold the
// close back, or never answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lifecycle/quit_protocol.h"

namespace kv::life {
namespace {

class FakeShell : public QuitHost {
public:
    std::vector<std::string> windows;
    std::set<std::string> refuse;   // pages that hold the close back
    std::set<std::string> delay;    // pages that close later (destroy() by the test)
    std::vector<std::string> log;
    QuitProtocol* protocol = nullptr;
    int exits = 0, restarts = 0, recorder_shown = 0;

    std::vector<std::string> open_windows() override { return windows; }
    void request_close(const std::string& label) override {
        log.push_back("close " + label);
        if (refuse.count(label) || delay.count(label)) return;
        destroy(label);
    }
    void hide_area_frame() override { log.push_back("hide frame"); }
    void show_recorder() override { ++recorder_shown; }
    void exit() override { ++exits; }
    void restart() override { ++restarts; }

    void open(const std::string& label) { windows.push_back(label); }
    // The shell removes the window, then tells the protocol.
    void destroy(const std::string& label) {
        windows.erase(std::find(windows.begin(), windows.end(), label));
        protocol->window_destroyed(label);
    }
};

struct Fixture : ::testing::Test {
    FakeShell shell;
    QuitProtocol protocol{shell};
    int recordings_finished = 0;
    void SetUp() override {
        shell.protocol = &protocol;
        protocol.set_before_exit([this] { ++recordings_finished; });
        for (const char* l : {"recorder", "menu"}) shell.open(l);
    }
};

TEST_F(Fixture, WithoutEditorsQuitExitsAtOnce) {
    shell.open("frame-border");
    protocol.request_quit();
    EXPECT_EQ(shell.log.front(), "hide frame");
    EXPECT_TRUE(protocol.quitting());
    EXPECT_EQ(shell.exits, 1);
    EXPECT_EQ(recordings_finished, 1);  // a running recording is finished first
}

TEST_F(Fixture, ExitFollowsTheLastEditorNotTheFirst) {
    shell.open("editor-1");
    shell.open("editor-2");
    shell.delay = {"editor-1", "editor-2"};
    protocol.request_quit();
    EXPECT_TRUE(protocol.quit_pending());
    EXPECT_EQ(shell.exits, 0);
    shell.destroy("editor-1");
    EXPECT_EQ(shell.exits, 0);
    EXPECT_FALSE(protocol.quitting());
    shell.destroy("editor-2");
    EXPECT_EQ(shell.exits, 1);
    EXPECT_TRUE(protocol.quitting());
    EXPECT_EQ(shell.recorder_shown, 0);
    EXPECT_EQ(recordings_finished, 1);
}

TEST_F(Fixture, EditorsThatCloseAtOnceEndTheQuit) {
    shell.open("editor-1");
    shell.open("editor-2");
    protocol.request_quit();
    EXPECT_EQ(shell.exits, 1);
}

TEST_F(Fixture, ACancelKeepsEverythingOpen) {
    shell.open("editor-1");
    shell.open("editor-2");
    shell.refuse = {"editor-2"};
    protocol.request_quit();  // editor-1 closes, editor-2 asks the user, who cancels
    protocol.cancel();
    EXPECT_FALSE(protocol.quit_pending());
    EXPECT_FALSE(protocol.quitting());
    EXPECT_EQ(shell.exits, 0);
    EXPECT_EQ(shell.windows, (std::vector<std::string>{"recorder", "menu", "editor-2"}));
    EXPECT_EQ(shell.recorder_shown, 0);  // an editor is still open
    // Closing a non-editor window now does nothing; a second quit asks again.
    shell.destroy("menu");
    EXPECT_EQ(shell.exits, 0);
    shell.refuse.clear();
    protocol.request_quit();
    EXPECT_EQ(shell.exits, 1);
    EXPECT_EQ(std::count(shell.log.begin(), shell.log.end(), "close editor-2"), 2);
}

TEST_F(Fixture, WhileWaitingOtherWindowsDecideNothingUntilNoEditorIsLeft) {
    shell.open("editor-1");
    shell.delay = {"editor-1"};
    protocol.request_quit();
    shell.destroy("menu");
    EXPECT_EQ(shell.exits, 0);
    shell.refuse = {"editor-1"};
    shell.delay.clear();
    // The editor went away some other way; any destruction now ends the program.
    shell.windows.erase(std::find(shell.windows.begin(), shell.windows.end(), "editor-1"));
    shell.destroy("recorder");
    EXPECT_EQ(shell.exits, 1);
}

TEST_F(Fixture, TheRecorderBarComesBackWithTheLastSecondaryWindow) {
    shell.open("editor-1");
    shell.open("editor-2");
    shell.destroy("editor-1");
    EXPECT_EQ(shell.recorder_shown, 0);
    shell.destroy("editor-2");
    EXPECT_EQ(shell.recorder_shown, 1);

    shell.open("permissions");
    shell.open("compress");
    shell.destroy("permissions");
    EXPECT_EQ(shell.recorder_shown, 1);
    shell.destroy("compress");
    EXPECT_EQ(shell.recorder_shown, 2);

    // Other windows never bring it back; nothing exits.
    for (const char* l : {"area", "frame-border", "menu", "recorder"}) {
        shell.open(l);
        shell.destroy(l);
    }
    EXPECT_EQ(shell.recorder_shown, 2);
    EXPECT_EQ(shell.exits, 0);
    // "editor" alone is not an editor label.
    EXPECT_FALSE(is_editor_label("editor"));
    EXPECT_FALSE(is_editor_label("Editor-1"));
    EXPECT_TRUE(is_editor_label("editor-"));
}

TEST_F(Fixture, RestartWaitsForTheEditorsLikeQuit) {
    shell.open("editor-1");
    shell.refuse = {"editor-1"};
    protocol.request_restart();
    EXPECT_EQ(shell.restarts, 0);
    protocol.cancel();  // the user kept the unsaved edits
    shell.refuse.clear();
    shell.destroy("editor-1");  // closed by hand later: no restart, the bar comes back
    EXPECT_EQ(shell.restarts, 0);
    EXPECT_EQ(shell.recorder_shown, 1);

    shell.open("editor-2");
    shell.delay = {"editor-2"};
    protocol.request_restart();
    shell.destroy("editor-2");
    EXPECT_EQ(shell.restarts, 1);
    EXPECT_EQ(shell.exits, 0);
    EXPECT_EQ(recordings_finished, 1);
}

TEST_F(Fixture, RestartWithoutEditorsIsImmediateAndAQuitOverridesIt) {
    protocol.request_restart();
    EXPECT_EQ(shell.restarts, 1);

    FakeShell other;
    QuitProtocol p2(other);
    other.protocol = &p2;
    other.open("editor-1");
    other.delay = {"editor-1"};
    p2.request_restart();
    p2.request_quit();  // the user quits while the restart waits
    other.destroy("editor-1");
    EXPECT_EQ(other.restarts, 0);
    EXPECT_EQ(other.exits, 1);
}

}  // namespace
}  // namespace kv::life
