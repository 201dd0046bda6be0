#include "project/input_log.h"

namespace kv::project {

Result<InputLog> parse_input_log(std::string_view bytes)
{
    return kv::json::from_text<InputLog>(bytes);
}

Result<InputLog> read_input_log_value(const kv::json::Value& v)
{
    return kv::json::from_value<InputLog>(v);
}

void write_input_log(const InputLog& log, std::string& out)
{
    kv::json::append_text(out, log, kv::json::Layout::Compact);
}

std::string write_input_log(const InputLog& log)
{
    std::string s;
    // Events take 40 to 90 bytes; one generous reservation avoids copying a
    // long log while it grows (untouched pages cost nothing).
    s.reserve(128 + 96 * (log.moves.size() + log.clicks.size() + log.keys.size() + log.carets.size()));
    write_input_log(log, s);
    return s;
}

std::string_view cursor_kind_name(CursorKind k)
{
    constexpr auto names = enum_names(static_cast<const CursorKind*>(nullptr));
    auto i = static_cast<std::size_t>(k);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace kv::project
