#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "inputlog/cursor_names.h"
#include "inputlog/journal.h"
#include "inputlog/keys.h"
#include "inputlog/pending.h"

using namespace kv;
using namespace kv::inputlog;

TEST(Keys, CodesLabelsAndModifiers)
{
    struct Case {
        const char* name;
        std::uint32_t keysym;
        std::vector<std::uint32_t> held;  // modifier keysyms held
        const char* code;
        std::uint8_t mods;
        const char* label;
    };
    const std::uint32_t shift = 0xffe1, ctrl = 0xffe3, alt = 0xffe9, super = 0xffeb, super_r = 0xffec;
    const Case cases[] = {
        {"Shift+A", 'a', {shift}, "0", 2, ""},
        {"Ctrl+Shift+S", 's', {ctrl, shift}, "0", 10, "S"},
        {"Alt+Tab", 0xff09, {alt}, "48", 4, "Tab"},
        {"F5", 0xffc2, {}, "0", 0, "F5"},
        {"F13 has no label", 0xffca, {}, "0", 0, ""},
        {"Space", ' ', {}, "49", 0, ""},
        {"Ctrl+Space", ' ', {ctrl}, "49", 8, "Space"},
        {"Return", 0xff0d, {}, "36", 0, "Return"},
        {"keypad Enter", 0xff8d, {}, "36", 0, "Return"},
        {"Backspace", 0xff08, {}, "51", 0, "Backspace"},
        {"Escape", 0xff1b, {}, "53", 0, "Esc"},
        {"Delete", 0xffff, {}, "117", 0, "Delete"},
        {"Left", 0xff51, {}, "123", 0, "\u2190"},
        {"Right", 0xff53, {}, "124", 0, "\u2192"},
        {"Down", 0xff54, {}, "125", 0, "\u2193"},
        {"Up", 0xff52, {}, "126", 0, "\u2191"},
        {"Page Up", 0xff55, {}, "0", 0, "Page Up"},
        {"Home", 0xff50, {}, "0", 0, "Home"},
        {"digit with Super", '7', {super}, "0", 1, "7"},
        {"both Super keys set bit 1 once", 'k', {super, super_r}, "0", 1, "K"},
        {"plain letter", 'q', {}, "0", 0, ""},
        {"punctuation", ',', {ctrl}, "0", 8, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::uint32_t> held;
        for (auto ks : c.held)
            held.push_back(vk_from_keysym(ks, false));
        std::uint32_t v = vk_from_keysym(c.keysym, false);
        held.push_back(v);
        auto code = key_code(v);
        ASSERT_TRUE(code) << c.name;
        EXPECT_EQ(*code, c.code) << c.name;
        std::uint8_t mods = modifier_bits(held);
        EXPECT_EQ(mods, c.mods) << c.name;
        EXPECT_EQ(key_label(v, mods), c.label) << c.name;
    }
}

TEST(Keys, ModifierAndLockKeysAreNotLogged)
{
    for (std::uint32_t ks : {0xffe1u, 0xffe2u, 0xffe3u, 0xffe4u, 0xffe9u, 0xffeau, 0xffebu, 0xffecu, 0xff67u,
                             0xffe5u, 0xff7fu, 0xff14u, 0xfe03u, 0xffe7u})
        EXPECT_FALSE(key_code(vk_from_keysym(ks, false))) << std::hex << ks;
    // AltGr is no shortcut modifier.
    EXPECT_EQ(modifier_bits({vk_from_keysym(0xfe03, false)}), 0);
}

TEST(Keys, KeypadFollowsNumLock)
{
    EXPECT_EQ(vk_from_keysym(0xff96, false), vk::Left);  // KP_Left
    EXPECT_EQ(*key_code(vk_from_keysym(0xff96, false)), "123");
    EXPECT_EQ(*key_code(vk_from_keysym(0xff96, true)), "0");  // the digit 4
    EXPECT_EQ(key_label(vk_from_keysym(0xff96, true), 8), "");
    EXPECT_EQ(*key_code(vk_from_keysym(0xff9f, false)), "117");  // KP_Delete
}

TEST(CursorNames, MapToKinds)
{
    using enum project::CursorKind;
    struct Case {
        const char* name;
        project::CursorKind kind;
    };
    const Case cases[] = {{"left_ptr", Arrow},         {"", Arrow},          {"xterm", IBeam},
                          {"text", IBeam},             {"hand2", Pointer},   {"pointer", Pointer},
                          {"crosshair", Crosshair},    {"fleur", OpenHand},  {"ew-resize", ResizeLeftRight},
                          {"sb_v_double_arrow", ResizeUpDown}, {"not-allowed", NotAllowed}, {"wait", Arrow},
                          {"XTERM", Arrow}};
    for (const auto& c : cases)
        EXPECT_EQ(cursor_kind_from_name(c.name), c.kind) << c.name;
}

namespace {
Instant at_ms(double ms)
{
    return Instant(std::chrono::nanoseconds(std::int64_t(ms * 1e6)) + std::chrono::seconds(1000));
}
}  // namespace

TEST(Pointer, MovesAndClicksAreEdges)
{
    DisplayRecord d;
    d.x = 1920, d.scale = 2.0;
    PendingLists log;
    PointerTracker p;
    const auto arrow = project::CursorKind::Arrow, beam = project::CursorKind::IBeam;
    p.observe(log, at_ms(0), 2000, 100, arrow, false, false, d);  // first pass: a move
    p.observe(log, at_ms(8), 2000, 100, arrow, false, false, d);  // still: nothing
    p.observe(log, at_ms(16), 2000, 100, beam, false, false, d);  // shape change: a move in place
    p.observe(log, at_ms(24), 2010, 100, beam, true, false, d);   // moved and pressed
    p.observe(log, at_ms(32), 2010, 100, beam, true, false, d);   // held: nothing new
    p.observe(log, at_ms(40), 2010, 100, beam, false, true, d);   // left up, right down
    ASSERT_EQ(log.moves.size(), 3u);
    EXPECT_DOUBLE_EQ(log.moves[0].x, (2000.0 - 1920) / 2 + 960);
    EXPECT_DOUBLE_EQ(log.moves[0].y, 50);
    EXPECT_EQ(log.moves[1].cursor, beam);
    ASSERT_EQ(log.clicks.size(), 3u);
    EXPECT_TRUE(log.clicks[0].down);
    EXPECT_FALSE(log.clicks[0].right);
    EXPECT_FALSE(log.clicks[1].down);
    EXPECT_TRUE(log.clicks[2].right);
    EXPECT_DOUBLE_EQ(log.clicks[2].x, 1005);
}

TEST(Pointer, RawButtonEventsBecomeClicks)
{
    DisplayRecord d;
    d.x = 1920, d.scale = 2.0;
    PendingLists log;
    ButtonTracker b;
    struct Event {
        unsigned button;
        bool down;
        std::int32_t px;
    };
    const Event events[] = {
        {1, false, 2000},  // released, pressed before the take: not logged
        {1, true, 2000},   // a tap: down and up within one millisecond
        {1, false, 2002},
        {4, true, 2004},   // the wheel: ignored
        {4, false, 2004},
        {3, true, 2006},
        {3, true, 2008},   // pressed again while down (a second mouse): not logged
        {3, false, 2010},
    };
    double ms = 0;
    for (const auto& e : events)
        b.observe(log, at_ms(ms += 0.5), e.button, e.down, e.px, 100, d);
    struct Want {
        bool right, down;
        double x;
    };
    const Want want[] = {{false, true, 1000}, {false, false, 1001}, {true, true, 1003}, {true, false, 1005}};
    ASSERT_EQ(log.clicks.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(log.clicks[i].right, want[i].right) << i;
        EXPECT_EQ(log.clicks[i].down, want[i].down) << i;
        EXPECT_DOUBLE_EQ(log.clicks[i].x, want[i].x) << i;
        EXPECT_DOUBLE_EQ(log.clicks[i].y, 50) << i;
    }

    // With raw buttons the poller leaves the buttons alone.
    PendingLists polled;
    PointerTracker p;
    p.buttons = false;
    p.observe(polled, at_ms(0), 2000, 100, project::CursorKind::Arrow, true, true, d);
    EXPECT_EQ(polled.moves.size(), 1u);
    EXPECT_TRUE(polled.clicks.empty());
}

TEST(Caret, ReadOnlyWhileTyping)
{
    std::vector<PendingKey> keys;
    EXPECT_FALSE(caret_due(0, keys, at_ms(0)));  // no key yet
    keys.push_back(PendingKey{at_ms(100), "0", 0, ""});
    EXPECT_TRUE(caret_due(7, keys, at_ms(1999)));
    EXPECT_FALSE(caret_due(8, keys, at_ms(1999)));  // not a 7th pass
    EXPECT_TRUE(caret_due(14, keys, at_ms(2099)));  // 1.999 s: whole seconds below 2
    EXPECT_FALSE(caret_due(14, keys, at_ms(2100)));
    EXPECT_TRUE(caret_due(21, keys, at_ms(50)));  // a key after now
}

TEST(StopConversion, InstantsToMilliseconds)
{
    Instant start = at_ms(1000);
    EXPECT_DOUBLE_EQ(ms_since(start, at_ms(1000)), 0.0);
    EXPECT_DOUBLE_EQ(ms_since(start, at_ms(999)), 0.0);  // before the first frame
    EXPECT_NEAR(ms_since(start, at_ms(3500.25)), 2500.25, 1e-9);
    EXPECT_DOUBLE_EQ(ms_since(start, start + std::chrono::nanoseconds(1'500'000'001)), 1500.000001);

    PendingLists lists;
    lists.moves.push_back({at_ms(900), 1, 2, project::CursorKind::Pointer});
    lists.clicks.push_back({at_ms(1100), 3, 4, true, true});
    lists.keys.push_back({at_ms(1200), "48", 4, "Tab"});
    lists.carets.push_back({at_ms(1300), 5, 6, 1, 20});
    auto log = to_input_log(std::move(lists), start, project::Rect{0, 0, 640, 480});
    EXPECT_EQ(log.bounds, (project::Rect{0, 0, 640, 480}));
    ASSERT_EQ(log.moves.size(), 1u);
    EXPECT_EQ(log.moves[0], (project::MoveEvent{0.0, 1, 2, project::CursorKind::Pointer}));
    EXPECT_NEAR(log.clicks[0].t, 100, 1e-6);
    EXPECT_EQ(log.clicks[0].button, project::MouseButton::Right);
    EXPECT_TRUE(log.keys[0].down);
    EXPECT_EQ(log.keys[0].label, "Tab");
    EXPECT_NEAR(log.carets[0].t, 300, 1e-6);
    EXPECT_EQ(project::write_input_log(log).rfind("{\"bounds\":{\"x\":0.0", 0), 0u);
}

TEST(Journal, KeepsEveryWrittenLineAndSkipsATornOne)
{
    auto dir = std::filesystem::temp_directory_path() / ("kv-journal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / kJournalName;
    const Instant origin = at_ms(1000);
    const project::Rect bounds{10, 20, 640, 480};
    PendingLists first, second;
    first.moves.push_back({at_ms(950), 11, 21, project::CursorKind::Arrow});  // before the first frame
    first.moves.push_back({at_ms(1200.5), 30, 40, project::CursorKind::IBeam});
    first.clicks.push_back({at_ms(1300), 30, 40, false, true});
    first.keys.push_back({at_ms(1400), "0", 8, "S"});
    second.clicks.push_back({at_ms(2300), 30, 40, false, false});
    second.carets.push_back({at_ms(2400), 50, 60, 1, 18});
    second.keys.push_back({at_ms(2500), "49", 0, ""});
    {
        auto j = InputJournal::create(path, origin, 1.7e12 + 0.25, bounds);
        ASSERT_TRUE(j.ok()) << j.error();
        ASSERT_TRUE((*j)->append(first).ok());
        ASSERT_TRUE((*j)->append(PendingLists{}).ok());  // nothing to write
        ASSERT_TRUE((*j)->append(second).ok());
    }
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    PendingLists both = first;
    both.clicks.insert(both.clicks.end(), second.clicks.begin(), second.clicks.end());
    both.keys.insert(both.keys.end(), second.keys.begin(), second.keys.end());
    both.carets = second.carets;
    auto read = read_input_journal(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->started_unix_ms, 1.7e12 + 0.25);
    EXPECT_EQ(read->log, to_input_log(both, origin, bounds));
    EXPECT_EQ(read->log.moves[0].t, 0.0);

    // A kill in the middle of a write leaves a line without its end.
    auto torn = read_input_journal(std::string_view(text).substr(0, text.size() - 9));
    ASSERT_TRUE(torn);
    EXPECT_EQ(torn->log, to_input_log(first, origin, bounds));
    auto head_only = read_input_journal(std::string_view(text).substr(0, text.find('\n') + 1));
    ASSERT_TRUE(head_only);
    EXPECT_EQ(head_only->log, (project::InputLog{bounds, {}, {}, {}, {}}));
    EXPECT_FALSE(read_input_journal(std::string_view(text).substr(0, 10)));
    EXPECT_FALSE(read_input_journal(""));
    std::filesystem::remove_all(dir);
}
