// The writer of records: compact (no whitespace at all) or indented (two
// spaces per level, "key": value, "[]" and "{}" for empty containers, no
// newline after the last bracket). Writing never fails.
//
// The writer appends to a string it does not own. It keeps some spare room
// at the end of that string while it works and trims it when it is
// destroyed, so the string is only complete once the writer is gone.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "project/json.h"
#include "project/json_internal.h"

namespace kv::json {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
public:
    Writer(std::string& out, Layout layout) : out_(out), pos_(out.size()), pretty_(layout == Layout::Indented) {}
    ~Writer() { out_.resize(pos_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void null() { put("null", 4); }
    void boolean(bool b) { b ? put("true", 4) : put("false", 5); }
    void f64(double d)
    {
        char* w = room(detail::kMaxNumberChars);
        advance_to(detail::format_double_to(w, d, true));
    }
    void f32(float f)
    {
        char* w = room(detail::kMaxNumberChars);
        advance_to(detail::format_float_to(w, f));
    }
    void u64(std::uint64_t v)
    {
        char* w = room(24);
        advance_to(std::to_chars(w, w + 24, v).ptr);
    }
    void i64(std::int64_t v)
    {
        char* w = room(24);
        advance_to(std::to_chars(w, w + 24, v).ptr);
    }
    void string(std::string_view s)
    {
        static const char kHex[] = "0123456789abcdef";
        put('"');
        const char* p = s.data();
        const char* end = p + s.size();
        for (;;) {
            bool high = false;
            const char* q = detail::scan_plain(p, end, high);
            put(p, static_cast<std::size_t>(q - p));
            if (q == end)
                break;
            unsigned char c = static_cast<unsigned char>(*q);
            switch (c) {
            case '"': put("\\\"", 2); break;
            case '\\': put("\\\\", 2); break;
            case '\b': put("\\b", 2); break;
            case '\t': put("\\t", 2); break;
            case '\n': put("\\n", 2); break;
            case '\f': put("\\f", 2); break;
            case '\r': put("\\r", 2); break;
            default: {
                char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                put(e, 6);
            }
            }
            p = q + 1;
        }
        put('"');
    }
    void any(const Value& v)
    {
        out_.resize(pos_);
        detail::write_value_at(v, out_, pretty_, depth_);
        pos_ = out_.size();
    }

    void begin_object()
    {
        put('{');
        ++depth_;
    }
    // `key` must need no escaping (declared record keys never do).
    void key(bool& first, std::string_view key)
    {
        separate(first);
        char* w = room(key.size() + 4);
        *w++ = '"';
        std::memcpy(w, key.data(), key.size());
        w += key.size();
        *w++ = '"';
        *w++ = ':';
        if (pretty_)
            *w++ = ' ';
        advance_to(w);
    }
    void end_object(bool first) { close('}', first); }

    void begin_array()
    {
        put('[');
        ++depth_;
    }
    void item(bool& first) { separate(first); }
    void end_array(bool first) { close(']', first); }

private:
    // At least n writable bytes at pos_.
    char* room(std::size_t n)
    {
        if (out_.size() - pos_ < n)
            out_.resize(std::max(out_.size() * 2, pos_ + n + 256));
        return out_.data() + pos_;
    }
    void advance_to(const char* end) { pos_ = static_cast<std::size_t>(end - out_.data()); }
    void put(char c)
    {
        *room(1) = c;
        ++pos_;
    }
    void put(const char* s, std::size_t n)
    {
        std::memcpy(room(n), s, n);
        pos_ += n;
    }
    void newline(int depth)
    {
        char* w = room(static_cast<std::size_t>(2 * depth + 1));
        *w = '\n';
        std::memset(w + 1, ' ', static_cast<std::size_t>(2 * depth));
        pos_ += static_cast<std::size_t>(2 * depth + 1);
    }
    void separate(bool& first)
    {
        if (!first)
            put(',');
        if (pretty_)
            newline(depth_);
        first = false;
    }
    void close(char c, bool first)
    {
        --depth_;
        if (pretty_ && !first)
            newline(depth_);
        put(c);
    }

    std::string& out_;
    std::size_t pos_;  // end of what was written; out_ may hold spare room after it
    bool pretty_;
    int depth_ = 0;
};

}  // namespace kv::json
