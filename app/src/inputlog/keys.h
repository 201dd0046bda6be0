// Key classification of the input log: X key symbols to the virtual-key
// numbering the logger works in, then each key's logged code (macOS virtual
// key codes as decimal text), its overlay label and the modifier bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::inputlog {

// Virtual keys (the numbering of the Windows virtual-key codes).
namespace vk {
inline constexpr std::uint32_t Back = 8, Tab = 9, Clear = 12, Return = 13, Shift = 16, Control = 17, Menu = 18,
                               Capital = 20, Escape = 27, Space = 32, Prior = 33, Next = 34, End = 35, Home = 36,
                               Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45, Delete = 46, LWin = 91,
                               RWin = 92, Apps = 93, Numpad0 = 96, Decimal = 110, F1 = 112, F12 = 123, F24 = 135,
                               NumLock = 144, Scroll = 145, LShift = 160, RShift = 161, LControl = 162,
                               RControl = 163, LMenu = 164, RMenu = 165;
// Keys outside the table above (punctuation, media keys, …): logged as "0".
inline constexpr std::uint32_t Other = 0xFF;
// AltGr (ISO_Level3_Shift): a character key modifier, not logged and not a
// shortcut modifier.
inline constexpr std::uint32_t AltGr = 0x1E1;
}  // namespace vk

// The virtual key of an X key symbol (the key's first-level symbol).
// Keypad keys give digits while Num Lock is on and the navigation keys
// otherwise. Unknown symbols give vk::Other.
std::uint32_t vk_from_keysym(std::uint32_t keysym, bool num_lock);

// The logged key code: "51" Backspace, "48" Tab, "36" Return, "53" Escape,
// "49" Space, "123".."126" arrows, "117" Delete, "0" any other key; none for
// modifier and lock keys, which are not logged.
std::optional<std::string> key_code(std::uint32_t vk);

// Modifier bits of the keys held: 1 Super (Windows key), 2 Shift, 4 Alt,
// 8 Ctrl.
std::uint8_t modifier_bits(const std::vector<std::uint32_t>& held_vks);

// The shortcut overlay's text for a key pressed with `mods`.
std::string key_label(std::uint32_t vk, std::uint8_t mods);

}  // namespace kv::inputlog
