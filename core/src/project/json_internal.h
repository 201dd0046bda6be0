// Helpers shared by the JSON sources of this folder; not for other modules.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "project/json.h"

namespace kv::json::detail {

// First byte in [p, end) that ends a run of plain string bytes: '"', '\\' or
// a byte below 0x20. `high` is set when a byte >= 0x80 lies before it.
inline const char* scan_plain(const char* p, const char* end, bool& high)
{
    constexpr std::uint64_t k01 = 0x0101010101010101ULL;
    constexpr std::uint64_t k80 = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t q = w ^ (k01 * '"');
        std::uint64_t b = w ^ (k01 * '\\');
        std::uint64_t m = ((w - k01 * 0x20) & ~w) | ((q - k01) & ~q) | ((b - k01) & ~b);
        m &= k80;
        if (m) {
            int k = std::countr_zero(m) / 8;  // little-endian: lowest byte first
            if (k > 0 && (w & k80 & ((std::uint64_t(1) << (8 * k)) - 1)))
                high = true;
            return p + k;
        }
        if (w & k80)
            high = true;
        p += 8;
    }
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
        if (c >= 0x80)
            high = true;
    }
    return p;
}

bool valid_utf8(std::string_view s);

// The shortest round-trip digits of v laid out as the writers do
// (writer_form: "1e+16") or as messages name floats ("1e16").
void format_double(std::string& out, double v, bool writer_form);
// The same into a buffer of at least kMaxNumberChars; answers the end.
inline constexpr std::size_t kMaxNumberChars = 40;
char* format_double_to(char* out, double v, bool writer_form);
char* format_float_to(char* out, float v);

// A Value at a nesting depth of the indented layout (depth 0: outermost).
void write_value_at(const Value& v, std::string& out, bool pretty, int depth);

// "integer `5`", "integer `-1`" or "floating point `1.5`".
std::string describe_number(Value::Kind kind, std::uint64_t u, std::int64_t i, double d, bool writer_form);

// "unknown variant `{s}`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view s, const std::string_view* names, std::size_t count);

// A parsed object holds each key once: a repeated key keeps the place of its
// first occurrence and the value of its last.
void keep_last_of_repeated_keys(Value::Object& members);

}  // namespace kv::json::detail
