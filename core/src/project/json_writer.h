// The writer of records: compact (no whitespace at all) or indented (two
// spaces per level, "key": value, "[]" and "{}" for empty containers, no
// newline after the last bracket). Writing never fails.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "project/json.h"
#include "project/json_internal.h"

namespace kv::json {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
public:
    Writer(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Indented) {}

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void f64(double d) { append_double(out_, d); }
    void f32(float f) { append_float(out_, f); }
    void u64(std::uint64_t v)
    {
        char b[24];
        out_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    }
    void i64(std::int64_t v)
    {
        char b[24];
        out_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    }
    void string(std::string_view s) { append_string(out_, s); }
    void any(const Value& v) { detail::write_value_at(v, out_, pretty_, depth_); }

    void begin_object()
    {
        out_ += '{';
        ++depth_;
    }
    // `key` must need no escaping (declared record keys never do).
    void key(bool& first, std::string_view key)
    {
        separate(first);
        char buf[64];
        if (key.size() + 4 <= sizeof buf) {
            buf[0] = '"';
            key.copy(buf + 1, key.size());
            std::size_t n = key.size() + 1;
            buf[n++] = '"';
            buf[n++] = ':';
            if (pretty_)
                buf[n++] = ' ';
            out_.append(buf, n);
            return;
        }
        out_ += '"';
        out_ += key;
        out_ += pretty_ ? "\": " : "\":";
    }
    void end_object(bool first) { close('}', first); }

    void begin_array()
    {
        out_ += '[';
        ++depth_;
    }
    void item(bool& first) { separate(first); }
    void end_array(bool first) { close(']', first); }

private:
    void separate(bool& first)
    {
        if (pretty_) {
            out_ += first ? "\n" : ",\n";
            out_.append(static_cast<std::size_t>(2 * depth_), ' ');
        } else if (!first) {
            out_ += ',';
        }
        first = false;
    }
    void close(char c, bool first)
    {
        --depth_;
        if (pretty_ && !first) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(2 * depth_), ' ');
        }
        out_ += c;
    }

    std::string& out_;
    bool pretty_;
    int depth_ = 0;
};

}  // namespace kv::json
