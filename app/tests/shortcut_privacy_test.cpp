// The record shortcut's modifier matching and the privacy settings panels.
#include <gtest/gtest.h>

#include "commands/privacy.h"
#include "shortcut/shortcut.h"

namespace kv {
namespace {

// The core protocol's modifier bits (X.h, whose macros clash with GoogleTest).
constexpr unsigned ShiftMask = 1 << 0, LockMask = 1 << 1, ControlMask = 1 << 2, Mod1Mask = 1 << 3,
                   Mod2Mask = 1 << 4, Mod4Mask = 1 << 6, Button1Mask = 1 << 8;

TEST(Shortcut, ExactlyCtrlShiftWhateverTheLocks) {
    const unsigned wanted = ControlMask | ShiftMask;
    const unsigned locks = LockMask | Mod2Mask;  // Caps Lock, Num Lock
    struct Case {
        unsigned state;
        bool matches;
    } cases[] = {
        {ControlMask | ShiftMask, true},
        {ControlMask | ShiftMask | LockMask, true},
        {ControlMask | ShiftMask | Mod2Mask | LockMask, true},
        {ControlMask | ShiftMask | Button1Mask, true},
        {ControlMask | ShiftMask | Mod1Mask, false},  // Ctrl+Shift+Alt+2
        {ControlMask, false},                         // Ctrl+2
        {ShiftMask | Mod2Mask, false},
        {ControlMask | ShiftMask | Mod4Mask, false},  // with Super
    };
    for (const Case& c : cases) EXPECT_EQ(shortcut::state_matches(c.state, wanted, locks), c.matches) << c.state;
}

TEST(Privacy, PanelsOfTheDesktopSettings) {
    using V = std::vector<std::string>;
    EXPECT_EQ(cmd::privacy_settings_command("microphone"), (V{"gnome-control-center", "microphone"}));
    EXPECT_EQ(cmd::privacy_settings_command("camera"), (V{"gnome-control-center", "camera"}));
    for (const char* other : {"screen", "accessibility", "input", "", "camera; rm -rf /"})
        EXPECT_EQ(cmd::privacy_settings_command(other), (V{"gnome-control-center", "privacy"})) << other;
}

}  // namespace
}  // namespace kv
