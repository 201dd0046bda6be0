#include "project/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "project/json_internal.h"
#include "project/json_text.h"

namespace kv::json {

// ---------------------------------------------------------------- Value

Value Value::null() { return Value(); }

Value Value::boolean(bool b)
{
    Value v;
    v.v_.emplace<1>(b);
    return v;
}

Value Value::u64(std::uint64_t x)
{
    Value v;
    v.v_.emplace<2>(x);
    return v;
}

Value Value::i64(std::int64_t x)
{
    Value v;
    v.v_.emplace<3>(x);
    return v;
}

Value Value::f64(double x)
{
    Value v;
    v.v_.emplace<4>(x);
    return v;
}

Value Value::string(std::string s)
{
    Value v;
    v.v_.emplace<5>(std::move(s));
    return v;
}

Value Value::array(Array items)
{
    Value v;
    v.v_.emplace<6>(std::move(items));
    return v;
}

Value Value::object(Object members)
{
    Value v;
    v.v_.emplace<7>(std::move(members));
    return v;
}

bool Value::is_number() const
{
    Kind k = kind();
    return k == Kind::U64 || k == Kind::I64 || k == Kind::F64;
}

bool Value::as_bool() const { return std::get<1>(v_); }
std::uint64_t Value::as_u64() const { return std::get<2>(v_); }
std::int64_t Value::as_i64() const { return std::get<3>(v_); }
double Value::as_f64() const { return std::get<4>(v_); }

double Value::number() const
{
    switch (kind()) {
    case Kind::U64: return static_cast<double>(std::get<2>(v_));
    case Kind::I64: return static_cast<double>(std::get<3>(v_));
    case Kind::F64: return std::get<4>(v_);
    default: throw std::bad_variant_access();
    }
}

const std::string& Value::as_string() const { return std::get<5>(v_); }
const Value::Array& Value::as_array() const { return std::get<6>(v_); }
const Value::Object& Value::as_object() const { return std::get<7>(v_); }
Value::Array& Value::as_array() { return std::get<6>(v_); }
Value::Object& Value::as_object() { return std::get<7>(v_); }

const Value* Value::find(std::string_view key) const
{
    if (kind() != Kind::Object)
        return nullptr;
    for (const Member& m : std::get<7>(v_))
        if (m.first == key)
            return &m.second;
    return nullptr;
}

void Value::set(std::string key, Value v)
{
    Object& o = std::get<7>(v_);
    for (Member& m : o) {
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    }
    o.emplace_back(std::move(key), std::move(v));
}

bool Value::operator==(const Value& other) const
{
    return v_ == other.v_;
}

// ---------------------------------------------------------------- parsing

Result<Value> parse(std::string_view text)
{
    TextReader r(text);
    Value v;
    if (!r.read_any(v) || !r.finish())
        return fail(r.error_message());
    return v;
}

namespace detail {

void keep_last_of_repeated_keys(Value::Object& members)
{
    std::size_t n = members.size();
    if (n < 2)
        return;
    if (n <= 32) {  // records are small: compare pairs before building anything
        bool repeated = false;
        for (std::size_t i = 1; i < n && !repeated; ++i)
            for (std::size_t j = 0; j < i && !repeated; ++j)
                repeated = members[i].first == members[j].first;
        if (!repeated)
            return;
    }
    std::vector<bool> keep(n, true);
    {
        std::unordered_map<std::string_view, std::size_t> first;
        first.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, inserted] = first.emplace(members[i].first, i);
            if (!inserted) {
                members[it->second].second = std::move(members[i].second);
                keep[i] = false;
            }
        }
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keep[i])
            continue;
        if (w != i)
            members[w] = std::move(members[i]);
        ++w;
    }
    members.resize(w);
}

bool valid_utf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= n)
            return false;
        for (int k = 1; k <= n; ++k) {
            unsigned cc = p[k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

namespace {

// Lays out sign, digits d1..dn and the power of ten E of d1 at w.
char* lay_out(char* w, bool neg, const char* digits, int n, int e, bool writer_form)
{
    if (neg)
        *w++ = '-';
    if (e >= -5 && e <= 15) {
        if (e < 0) {
            *w++ = '0';
            *w++ = '.';
            for (int i = 0; i < -e - 1; ++i)
                *w++ = '0';
            std::memcpy(w, digits, static_cast<std::size_t>(n));
            w += n;
        } else if (e >= n - 1) {
            std::memcpy(w, digits, static_cast<std::size_t>(n));
            w += n;
            for (int i = 0; i < e - n + 1; ++i)
                *w++ = '0';
            *w++ = '.';
            *w++ = '0';
        } else {
            std::memcpy(w, digits, static_cast<std::size_t>(e + 1));
            w += e + 1;
            *w++ = '.';
            std::memcpy(w, digits + e + 1, static_cast<std::size_t>(n - e - 1));
            w += n - e - 1;
        }
    } else {
        *w++ = digits[0];
        if (n > 1) {
            *w++ = '.';
            std::memcpy(w, digits + 1, static_cast<std::size_t>(n - 1));
            w += n - 1;
        }
        *w++ = 'e';
        if (e < 0) {
            *w++ = '-';
            e = -e;
        } else if (writer_form) {
            *w++ = '+';
        }
        w = std::to_chars(w, w + 8, e).ptr;
    }
    return w;
}

// Splits the scientific shortest form "[-]d[.ddd]e(+|-)xx" of to_chars.
template <class F>
char* format_float(char* w, F v, bool writer_form)
{
    if (!std::isfinite(v)) {
        const char* t = writer_form ? "null" : std::isnan(v) ? "NaN" : v < 0 ? "-inf" : "inf";
        std::size_t n = std::strlen(t);
        std::memcpy(w, t, n);
        return w + n;
    }
    if (v == 0) {
        const char* t = std::signbit(v) ? "-0.0" : "0.0";
        std::size_t n = std::strlen(t);
        std::memcpy(w, t, n);
        return w + n;
    }
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    char digits[24];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e')
            digits[n++] = *p++;
    }
    ++p;  // 'e'
    bool eneg = *p++ == '-';
    int e = 0;
    while (p < r.ptr)
        e = e * 10 + (*p++ - '0');
    return lay_out(w, neg, digits, n, eneg ? -e : e, writer_form);
}

}  // namespace

char* format_double_to(char* out, double v, bool writer_form)
{
    return format_float(out, v, writer_form);
}

char* format_float_to(char* out, float v)
{
    return format_float(out, v, true);
}

void format_double(std::string& out, double v, bool writer_form)
{
    char buf[kMaxNumberChars];
    out.append(buf, format_float(buf, v, writer_form));
}

std::string describe_number(Value::Kind kind, std::uint64_t u, std::int64_t i, double d, bool writer_form)
{
    std::string s;
    switch (kind) {
    case Value::Kind::U64:
        s = "integer `" + std::to_string(u) + "`";
        break;
    case Value::Kind::I64:
        s = "integer `" + std::to_string(i) + "`";
        break;
    default:
        s = "floating point `";
        format_double(s, d, writer_form);
        s += '`';
        break;
    }
    return s;
}

std::string unknown_variant(std::string_view s, const std::string_view* names, std::size_t count)
{
    std::string m = "unknown variant `";
    m += s;
    m += "`, expected ";
    if (count == 0) {
        m += "no variants";
    } else if (count == 1) {
        m += '`';
        m += names[0];
        m += '`';
    } else if (count == 2) {
        m += '`';
        m += names[0];
        m += "` or `";
        m += names[1];
        m += '`';
    } else {
        m += "one of ";
        for (std::size_t k = 0; k < count; ++k) {
            if (k)
                m += ", ";
            m += '`';
            m += names[k];
            m += '`';
        }
    }
    return m;
}

}  // namespace detail

// ---------------------------------------------------------------- writers

void append_double(std::string& out, double v)
{
    detail::format_double(out, v, true);
}

void append_float(std::string& out, float v)
{
    char buf[detail::kMaxNumberChars];
    out.append(buf, detail::format_float_to(buf, v));
}

void append_string(std::string& out, std::string_view s)
{
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    for (;;) {
        bool high = false;
        const char* q = detail::scan_plain(p, end, high);
        out.append(p, q);
        if (q == end)
            break;
        unsigned char c = static_cast<unsigned char>(*q);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(e, 6);
        }
        }
        p = q + 1;
    }
    out.push_back('"');
}

namespace detail {

void write_value_at(const Value& v, std::string& out, bool pretty, int depth)
{
    switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Boolean: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::U64: {
        char b[24];
        out.append(b, std::to_chars(b, b + sizeof b, v.as_u64()).ptr);
        break;
    }
    case Value::Kind::I64: {
        char b[24];
        out.append(b, std::to_chars(b, b + sizeof b, v.as_i64()).ptr);
        break;
    }
    case Value::Kind::F64: append_double(out, v.as_f64()); break;
    case Value::Kind::String: append_string(out, v.as_string()); break;
    case Value::Kind::Array: {
        const Value::Array& a = v.as_array();
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (pretty) {
                out += i ? ",\n" : "\n";
                out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
            } else if (i) {
                out.push_back(',');
            }
            write_value_at(a[i], out, pretty, depth + 1);
        }
        if (pretty && !a.empty()) {
            out.push_back('\n');
            out.append(static_cast<std::size_t>(2 * depth), ' ');
        }
        out.push_back(']');
        break;
    }
    case Value::Kind::Object: {
        const Value::Object& o = v.as_object();
        out.push_back('{');
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (pretty) {
                out += i ? ",\n" : "\n";
                out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
            } else if (i) {
                out.push_back(',');
            }
            append_string(out, o[i].first);
            out += pretty ? ": " : ":";
            write_value_at(o[i].second, out, pretty, depth + 1);
        }
        if (pretty && !o.empty()) {
            out.push_back('\n');
            out.append(static_cast<std::size_t>(2 * depth), ' ');
        }
        out.push_back('}');
        break;
    }
    }
}

}  // namespace detail

void write_compact(const Value& v, std::string& out)
{
    detail::write_value_at(v, out, false, 0);
}

std::string to_compact(const Value& v)
{
    std::string s;
    write_compact(v, s);
    return s;
}

void write_indented(const Value& v, std::string& out)
{
    detail::write_value_at(v, out, true, 0);
}

std::string to_indented(const Value& v)
{
    std::string s;
    write_indented(v, s);
    return s;
}

// ---------------------------------------------------------------- descriptions

std::string describe_float(double v)
{
    return detail::describe_number(Value::Kind::F64, 0, 0, v, false);
}

std::string describe_string(std::string_view s)
{
    static const char kHex[] = "0123456789abcdef";
    std::string m = "string \"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    auto hex_escape = [&](std::uint32_t cp) {
        char b[12];
        int n = 0;
        do {
            b[n++] = kHex[cp & 15];
            cp >>= 4;
        } while (cp);
        m += "\\u{";
        while (n)
            m.push_back(b[--n]);
        m.push_back('}');
    };
    while (p < end) {
        unsigned c = *p;
        switch (c) {
        case '"': m += "\\\""; ++p; continue;
        case '\\': m += "\\\\"; ++p; continue;
        case '\t': m += "\\t"; ++p; continue;
        case '\n': m += "\\n"; ++p; continue;
        case '\r': m += "\\r"; ++p; continue;
        case 0: m += "\\0"; ++p; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            hex_escape(c);
            ++p;
        } else if (c == 0xC2 && p + 1 < end && p[1] >= 0x80 && p[1] <= 0x9F) {
            hex_escape(p[1]);  // C1 control characters U+0080..U+009F
            p += 2;
        } else {
            m.push_back(static_cast<char>(c));
            ++p;
        }
    }
    m.push_back('"');
    return m;
}

std::string describe_unexpected(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::U64: return detail::describe_number(Value::Kind::U64, v.as_u64(), 0, 0, false);
    case Value::Kind::I64: return detail::describe_number(Value::Kind::I64, 0, v.as_i64(), 0, false);
    case Value::Kind::F64: return describe_float(v.as_f64());
    case Value::Kind::String: return describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
    }
    return "null";
}

// ---------------------------------------------------------------- scalar readers

namespace {

Err invalid_type(const Value& v, std::string_view expected)
{
    return fail("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

Err invalid_value(const Value& v, std::string_view expected)
{
    return fail("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view what)
{
    if (v.kind() == Value::Kind::U64) {
        if (v.as_u64() > max)
            return invalid_value(v, what);
        return v.as_u64();
    }
    if (v.kind() == Value::Kind::I64)
        return invalid_value(v, what);
    return invalid_type(v, what);
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view what)
{
    if (v.kind() == Value::Kind::U64) {
        if (v.as_u64() > static_cast<std::uint64_t>(max))
            return invalid_value(v, what);
        return static_cast<std::int64_t>(v.as_u64());
    }
    if (v.kind() == Value::Kind::I64) {
        if (v.as_i64() < min)
            return invalid_value(v, what);
        return v.as_i64();
    }
    return invalid_type(v, what);
}

}  // namespace

Result<std::string> read_string(const Value& v)
{
    if (v.kind() != Value::Kind::String)
        return invalid_type(v, "a string");
    return v.as_string();
}

Result<double> read_f64(const Value& v)
{
    if (!v.is_number())
        return invalid_type(v, "f64");
    return v.number();
}

Result<std::uint32_t> read_u32(const Value& v)
{
    auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!r)
        return std::move(r).take_error();
    return static_cast<std::uint32_t>(*r);
}

Result<std::uint8_t> read_u8(const Value& v)
{
    auto r = read_unsigned(v, std::numeric_limits<std::uint8_t>::max(), "u8");
    if (!r)
        return std::move(r).take_error();
    return static_cast<std::uint8_t>(*r);
}

Result<std::uint64_t> read_u64(const Value& v)
{
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int64_t> read_i64(const Value& v)
{
    return read_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       "i64");
}

Result<std::int32_t> read_i32(const Value& v)
{
    auto r = read_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                         "i32");
    if (!r)
        return std::move(r).take_error();
    return static_cast<std::int32_t>(*r);
}

Result<bool> read_bool(const Value& v)
{
    if (v.kind() != Value::Kind::Boolean)
        return invalid_type(v, "a boolean");
    return v.as_bool();
}

}  // namespace kv::json
