#include "common/step_error.h"

#include <cstdio>

namespace kv {

std::string step_error_text(std::string_view label, std::string_view message, std::uint32_t code)
{
    // Trailing blanks, tabs and line breaks of library messages are dropped.
    while (!message.empty()) {
        char c = message.back();
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
        message.remove_suffix(1);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08X)", code);
    std::string out(label);
    out += ": ";
    if (!message.empty()) {
        out += message;
        out += ' ';
    }
    out += hex;
    return out;
}

}  // namespace kv
