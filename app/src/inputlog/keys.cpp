#include "inputlog/keys.h"

#include <algorithm>

namespace kv::inputlog {

std::uint32_t vk_from_keysym(std::uint32_t ks, bool num_lock)
{
    if (ks >= 'a' && ks <= 'z')
        return ks - 'a' + 'A';
    if ((ks >= 'A' && ks <= 'Z') || (ks >= '0' && ks <= '9'))
        return ks;
    if (ks >= 0xffbe && ks <= 0xffd5)  // F1..F24
        return vk::F1 + (ks - 0xffbe);
    if (ks >= 0xffb0 && ks <= 0xffb9)  // KP_0..KP_9
        return vk::Numpad0 + (ks - 0xffb0);
    // Keypad navigation keys stand for digits while Num Lock is on.
    struct Pad {
        std::uint32_t keysym, nav, digit;
    };
    static constexpr Pad pad[] = {
        {0xff95, vk::Home, vk::Numpad0 + 7}, {0xff96, vk::Left, vk::Numpad0 + 4},
        {0xff97, vk::Up, vk::Numpad0 + 8},   {0xff98, vk::Right, vk::Numpad0 + 6},
        {0xff99, vk::Down, vk::Numpad0 + 2}, {0xff9a, vk::Prior, vk::Numpad0 + 9},
        {0xff9b, vk::Next, vk::Numpad0 + 3}, {0xff9c, vk::End, vk::Numpad0 + 1},
        {0xff9d, vk::Clear, vk::Numpad0 + 5}, {0xff9e, vk::Insert, vk::Numpad0},
        {0xff9f, vk::Delete, vk::Decimal},
    };
    for (const auto& p : pad)
        if (p.keysym == ks)
            return num_lock ? p.digit : p.nav;
    switch (ks) {
    case 0xff08: return vk::Back;
    case 0xff09: case 0xfe20: return vk::Tab;        // Tab, ISO_Left_Tab
    case 0xff0d: case 0xff8d: return vk::Return;     // Return, KP_Enter
    case 0xff1b: return vk::Escape;
    case 0x20: case 0xff80: return vk::Space;        // space, KP_Space
    case 0xff55: return vk::Prior;
    case 0xff56: return vk::Next;
    case 0xff57: return vk::End;
    case 0xff50: return vk::Home;
    case 0xff51: return vk::Left;
    case 0xff52: return vk::Up;
    case 0xff53: return vk::Right;
    case 0xff54: return vk::Down;
    case 0xff63: return vk::Insert;
    case 0xffff: return vk::Delete;
    case 0xffe1: return vk::LShift;
    case 0xffe2: return vk::RShift;
    case 0xffe3: return vk::LControl;
    case 0xffe4: return vk::RControl;
    case 0xffe9: case 0xffe7: return vk::LMenu;      // Alt_L, Meta_L
    case 0xffea: case 0xffe8: return vk::RMenu;      // Alt_R, Meta_R
    case 0xffeb: case 0xffed: return vk::LWin;       // Super_L, Hyper_L
    case 0xffec: case 0xffee: return vk::RWin;       // Super_R, Hyper_R
    case 0xff67: return vk::Apps;                    // Menu
    case 0xffe5: case 0xffe6: return vk::Capital;    // Caps_Lock, Shift_Lock
    case 0xff7f: return vk::NumLock;
    case 0xff14: return vk::Scroll;
    case 0xfe03: return vk::AltGr;                   // ISO_Level3_Shift
    default: return vk::Other;
    }
}

std::optional<std::string> key_code(std::uint32_t v)
{
    switch (v) {
    case vk::Back: return "51";
    case vk::Tab: return "48";
    case vk::Return: return "36";
    case vk::Escape: return "53";
    case vk::Space: return "49";
    case vk::Left: return "123";
    case vk::Up: return "126";
    case vk::Right: return "124";
    case vk::Down: return "125";
    case vk::Delete: return "117";
    case vk::Shift: case vk::Control: case vk::Menu: case vk::Capital: case vk::LWin: case vk::RWin:
    case vk::Apps: case vk::NumLock: case vk::Scroll: case vk::AltGr:
        return std::nullopt;
    default:
        if (v >= vk::LShift && v <= vk::RMenu)
            return std::nullopt;
        return "0";
    }
}

std::uint8_t modifier_bits(const std::vector<std::uint32_t>& held)
{
    auto has = [&](std::initializer_list<std::uint32_t> keys) {
        return std::any_of(held.begin(), held.end(),
                           [&](std::uint32_t v) { return std::find(keys.begin(), keys.end(), v) != keys.end(); });
    };
    std::uint8_t bits = 0;
    if (has({vk::LWin, vk::RWin}))
        bits |= 1;
    if (has({vk::Shift, vk::LShift, vk::RShift}))
        bits |= 2;
    if (has({vk::Menu, vk::LMenu, vk::RMenu}))
        bits |= 4;
    if (has({vk::Control, vk::LControl, vk::RControl}))
        bits |= 8;
    return bits;
}

std::string key_label(std::uint32_t v, std::uint8_t mods)
{
    switch (v) {
    case vk::Back: return "Backspace";
    case vk::Tab: return "Tab";
    case vk::Return: return "Return";
    case vk::Escape: return "Esc";
    case vk::Prior: return "Page Up";
    case vk::Next: return "Page Down";
    case vk::End: return "End";
    case vk::Home: return "Home";
    case vk::Left: return "\u2190";
    case vk::Up: return "\u2191";
    case vk::Right: return "\u2192";
    case vk::Down: return "\u2193";
    case vk::Delete: return "Delete";
    default: break;
    }
    if (v >= vk::F1 && v <= vk::F12)
        return "F" + std::to_string(v - vk::F1 + 1);
    bool shortcut = (mods & 13) != 0;
    if (v == vk::Space)
        return shortcut ? "Space" : "";
    if (shortcut && ((v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z')))
        return std::string(1, char(v));
    return "";
}

}  // namespace kv::inputlog
