#include "project/json_text.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "project/json_internal.h"

namespace kv::json {

namespace {

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyNotString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursion = "recursion limit exceeded";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

void push_utf8(std::string& s, std::uint32_t cp)
{
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The decimal exponent of the first significant digit of a number token, to
// tell an overflowing number from one that underflows to zero.
bool token_overflows(std::string_view tok)
{
    std::size_t i = 0;
    if (i < tok.size() && tok[i] == '-')
        ++i;
    long long lead = 0;  // power of ten of the first non-zero digit
    bool found = false;
    long long int_digits = 0;
    for (; i < tok.size() && is_digit(tok[i]); ++i) {
        if (!found && tok[i] != '0') {
            found = true;
            lead = 0;
            int_digits = 0;
        }
        if (found)
            ++int_digits;
    }
    if (found)
        lead = int_digits - 1;
    if (i < tok.size() && tok[i] == '.') {
        ++i;
        long long pos = 0;
        for (; i < tok.size() && is_digit(tok[i]); ++i) {
            ++pos;
            if (!found && tok[i] != '0') {
                found = true;
                lead = -pos;
            }
        }
    }
    long long exp = 0;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
            neg = tok[i++] == '-';
        for (; i < tok.size() && is_digit(tok[i]); ++i)
            if (exp < 1000000000)
                exp = exp * 10 + (tok[i] - '0');
        if (neg)
            exp = -exp;
    }
    return found && lead + exp > 0;
}

}  // namespace

TextReader::TextReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size())
{
}

std::string TextReader::error_message() const
{
    std::size_t pos = err_pos_;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (const char* q = begin_; q < begin_ + pos;) {
        const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(begin_ + pos - q));
        if (!nl)
            break;
        ++line;
        q = static_cast<const char*>(nl) + 1;
        line_start = static_cast<std::size_t>(q - begin_);
    }
    std::string m = err_;
    m += " at line ";
    m += std::to_string(line);
    m += " column ";
    m += std::to_string(pos - line_start);
    return m;
}

bool TextReader::fail_at(std::size_t pos, std::string_view message)
{
    if (!failed_) {
        failed_ = true;
        err_pos_ = pos;
        err_.assign(message);
    }
    return false;
}

// At the next byte: its 1-based column; at the end of the text, the length of
// the last line.
bool TextReader::fail_peek(std::string_view message)
{
    std::size_t pos = static_cast<std::size_t>(p_ - begin_);
    std::size_t len = static_cast<std::size_t>(end_ - begin_);
    return fail_at(pos + 1 < len ? pos + 1 : len, message);
}

bool TextReader::fail_here(std::string message)
{
    return fail_at(static_cast<std::size_t>(p_ - begin_), message);
}

bool TextReader::fail_duplicate(std::string_view key)
{
    return fail_here("duplicate field `" + std::string(key) + "`");
}

// Both are found at the record's closing bracket, which counts as read.
bool TextReader::fail_missing(std::string_view key)
{
    return fail_at(static_cast<std::size_t>(p_ - begin_) + 1, "missing field `" + std::string(key) + "`");
}

bool TextReader::fail_length(std::size_t n, std::string_view name, std::size_t m)
{
    return fail_at(static_cast<std::size_t>(p_ - begin_) + 1,
                   "invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
                       std::to_string(m) + " elements");
}

int TextReader::peek()
{
    while (p_ != end_) {
        char c = *p_;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            ++p_;
        else
            return static_cast<unsigned char>(c);
    }
    return -1;
}

bool TextReader::enter()
{
    if (--depth_left_ == 0)
        return fail_peek(kRecursion);
    return true;
}

// The rest of a literal after its first byte.
bool TextReader::ident(const char* rest)
{
    for (; *rest; ++rest) {
        if (p_ == end_)
            return fail_here(std::string(kEofValue));
        if (*p_++ != *rest)
            return fail_here(std::string(kExpectedIdent));
    }
    return true;
}

// At '-' or a digit.
bool TextReader::lex_number(Number& n)
{
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
        neg = true;
        ++p_;
    }
    if (p_ == end_)
        return fail_here(std::string(kEofValue));
    std::uint64_t sig = 0;
    bool overflow = false;
    char c = *p_;
    if (c == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_))
            return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        for (; p_ != end_ && is_digit(*p_); ++p_) {
            unsigned d = static_cast<unsigned>(*p_ - '0');
            if (!overflow) {
                if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    overflow = true;
                else
                    sig = sig * 10 + d;
            }
        }
    } else {
        ++p_;
        return fail_here(std::string(kInvalidNumber));
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        const char* digits = p_;
        while (p_ != end_ && is_digit(*p_))
            ++p_;
        if (p_ == digits)
            return fail_peek(p_ == end_ ? kEofValue : kInvalidNumber);
        is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        if (p_ == end_)
            return fail_here(std::string(kEofValue));
        if (!is_digit(*p_)) {
            ++p_;
            return fail_here(std::string(kInvalidNumber));
        }
        while (p_ != end_ && is_digit(*p_))
            ++p_;
        is_float = true;
    }
    if (!is_float) {
        if (!neg) {
            n.kind = Value::Kind::U64;
            n.u = sig;
            return true;
        }
        if (sig != 0 && sig <= (std::uint64_t(1) << 63)) {
            n.kind = Value::Kind::I64;
            n.i = static_cast<std::int64_t>(0 - sig);
            return true;
        }
        n.kind = Value::Kind::F64;  // "-0" and integers below -2^63
        n.d = -static_cast<double>(sig);
        return true;
    }
    double d = 0.0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
        if (token_overflows(std::string_view(start, static_cast<std::size_t>(p_ - start))))
            return fail_here(std::string(kOutOfRange));
        d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
        return fail_here(std::string(kInvalidNumber));  // not reached: the grammar was checked
    }
    n.kind = Value::Kind::F64;
    n.d = d;
    return true;
}

// The grammar of a number without its value (skipped values).
bool TextReader::skip_number()
{
    if (*p_ == '-')
        ++p_;
    if (p_ == end_)
        return fail_here(std::string(kEofValue));
    char c = *p_;
    if (c == '0') {
        ++p_;
        if (p_ != end_ && is_digit(*p_))
            return fail_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (p_ != end_ && is_digit(*p_))
            ++p_;
    } else {
        ++p_;
        return fail_here(std::string(kInvalidNumber));
    }
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        const char* digits = p_;
        while (p_ != end_ && is_digit(*p_))
            ++p_;
        if (p_ == digits)
            return fail_peek(p_ == end_ ? kEofValue : kInvalidNumber);
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        if (p_ == end_)
            return fail_here(std::string(kEofValue));
        if (!is_digit(*p_)) {
            ++p_;
            return fail_here(std::string(kInvalidNumber));
        }
        while (p_ != end_ && is_digit(*p_))
            ++p_;
    }
    return true;
}

bool TextReader::hex4(std::uint32_t& v)
{
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail_here(std::string(kEofString));
    }
    int a = hex_digit(p_[0]), b = hex_digit(p_[1]), c = hex_digit(p_[2]), d = hex_digit(p_[3]);
    p_ += 4;
    if (a < 0 || b < 0 || c < 0 || d < 0)
        return fail_here(std::string(kInvalidEscape));
    v = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
    return true;
}

// After "\u"; appends the code point to scratch_.
bool TextReader::lex_unicode_escape()
{
    std::uint32_t n;
    if (!hex4(n))
        return false;
    if (n >= 0xDC00 && n <= 0xDFFF)
        return fail_here(std::string(kLoneSurrogate));
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(scratch_, n);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (p_ == end_)
        return fail_here(std::string(kEofString));
    if (*p_++ != '\\')
        return fail_here(std::string(kEndOfHexEscape));
    if (p_ == end_)
        return fail_here(std::string(kEofString));
    if (*p_++ != 'u')
        return fail_here(std::string(kEndOfHexEscape));
    std::uint32_t n2;
    if (!hex4(n2))
        return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return fail_here(std::string(kLoneSurrogate));
    push_utf8(scratch_, 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00)));
    return true;
}

// After a backslash; appends the unescaped character to scratch_.
bool TextReader::lex_escape()
{
    if (p_ == end_)
        return fail_here(std::string(kEofString));
    char c = *p_++;
    switch (c) {
    case '"': scratch_.push_back('"'); return true;
    case '\\': scratch_.push_back('\\'); return true;
    case '/': scratch_.push_back('/'); return true;
    case 'b': scratch_.push_back('\b'); return true;
    case 'f': scratch_.push_back('\f'); return true;
    case 'n': scratch_.push_back('\n'); return true;
    case 'r': scratch_.push_back('\r'); return true;
    case 't': scratch_.push_back('\t'); return true;
    case 'u': return lex_unicode_escape();
    default: return fail_here(std::string(kInvalidEscape));
    }
}

// After the opening quote. `out` points into the text when the string has no
// escape, else into scratch_. Invalid UTF-8 is found once the string is read.
bool TextReader::lex_string(std::string_view& out)
{
    const char* start = p_;
    bool high = false;
    bool escaped = false;
    for (;;) {
        p_ = detail::scan_plain(p_, end_, high);
        if (p_ == end_)
            return fail_here(std::string(kEofString));
        char c = *p_;
        if (c == '"') {
            if (!escaped) {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            } else {
                scratch_.append(start, p_);
                out = scratch_;
            }
            ++p_;
            if (high && !detail::valid_utf8(out))
                return fail_here(std::string(kInvalidUnicode));
            return true;
        }
        if (c == '\\') {
            if (!escaped) {
                scratch_.clear();
                escaped = true;
            }
            scratch_.append(start, p_);
            ++p_;
            if (!lex_escape())
                return false;
            start = p_;
            continue;
        }
        ++p_;
        return fail_here(std::string(kControl));
    }
}

// "invalid type: {unexpected}, expected {expected}" for the value at the
// current position, which is read whole first (its own errors come first).
bool TextReader::fail_invalid_type(std::string_view expected)
{
    int c = peek();
    std::string what;
    switch (c) {
    case 'n':
        ++p_;
        if (!ident("ull"))
            return false;
        what = "null";
        break;
    case 't':
        ++p_;
        if (!ident("rue"))
            return false;
        what = "boolean `true`";
        break;
    case 'f':
        ++p_;
        if (!ident("alse"))
            return false;
        what = "boolean `false`";
        break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!lex_number(n))
            return false;
        what = detail::describe_number(n.kind, n.u, n.i, n.d, /*writer_form=*/true);
        break;
    }
    case '"': {
        ++p_;
        std::string_view s;
        if (!lex_string(s))
            return false;
        what = describe_string(s);
        break;
    }
    case '[':
        what = "sequence";
        break;
    case '{':
        what = "map";
        break;
    default:
        return fail_peek(c < 0 ? kEofValue : kExpectedValue);
    }
    return fail_here("invalid type: " + what + ", expected " + std::string(expected));
}

bool TextReader::fail_invalid_value_int(const Number& n, std::string_view expected)
{
    return fail_here("invalid value: " + detail::describe_number(n.kind, n.u, n.i, n.d, true) +
                     ", expected " + std::string(expected));
}

bool TextReader::read_f64(double& out)
{
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!lex_number(n))
            return false;
        out = n.kind == Value::Kind::U64   ? static_cast<double>(n.u)
              : n.kind == Value::Kind::I64 ? static_cast<double>(n.i)
                                           : n.d;
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type("f64");
}

bool TextReader::read_f32(float& out)
{
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!lex_number(n))
            return false;
        out = n.kind == Value::Kind::U64   ? static_cast<float>(n.u)
              : n.kind == Value::Kind::I64 ? static_cast<float>(n.i)
                                           : static_cast<float>(n.d);
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type("f32");
}

bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view what)
{
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!lex_number(n))
            return false;
        if (n.kind == Value::Kind::F64)
            return fail_here("invalid type: " + detail::describe_number(n.kind, n.u, n.i, n.d, true) + ", expected " + std::string(what));
        if (n.kind == Value::Kind::I64 || n.u > max)
            return fail_invalid_value_int(n, what);
        out = n.u;
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type(what);
}

bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view what)
{
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!lex_number(n))
            return false;
        if (n.kind == Value::Kind::F64)
            return fail_here("invalid type: " + detail::describe_number(n.kind, n.u, n.i, n.d, true) + ", expected " + std::string(what));
        if (n.kind == Value::Kind::U64) {
            if (n.u > static_cast<std::uint64_t>(max))
                return fail_invalid_value_int(n, what);
            out = static_cast<std::int64_t>(n.u);
            return true;
        }
        if (n.i < min)
            return fail_invalid_value_int(n, what);
        out = n.i;
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type(what);
}

bool TextReader::read_bool(bool& out)
{
    int c = peek();
    if (c == 't') {
        ++p_;
        out = true;
        return ident("rue");
    }
    if (c == 'f') {
        ++p_;
        out = false;
        return ident("alse");
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type("a boolean");
}

bool TextReader::read_string(std::string& out)
{
    int c = peek();
    if (c == '"') {
        ++p_;
        std::string_view s;
        if (!lex_string(s))
            return false;
        out.assign(s);
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type("a string");
}

TextReader::Null TextReader::take_null()
{
    if (peek() == 'n') {
        ++p_;
        return ident("ull") ? Null::Yes : Null::Failed;
    }
    return Null::No;
}

TextReader::Form TextReader::open_record(std::string_view name, Frame& f)
{
    int c = peek();
    if (c == '{' || c == '[') {
        if (!enter())
            return Form::Failed;
        ++p_;
        f.first = true;
        return c == '{' ? Form::Object : Form::Array;
    }
    if (c < 0)
        fail_peek(kEofValue);
    else
        fail_invalid_type("struct " + std::string(name));
    return Form::Failed;
}

bool TextReader::open_list(Frame& f)
{
    int c = peek();
    if (c == '[') {
        if (!enter())
            return false;
        ++p_;
        f.first = true;
        return true;
    }
    if (c < 0)
        return fail_peek(kEofValue);
    return fail_invalid_type("a sequence");
}

TextReader::Step TextReader::next_element(Frame& f)
{
    int c = peek();
    if (c < 0) {
        fail_peek(kEofList);
        return Step::Failed;
    }
    if (c == ']')
        return Step::End;
    if (f.first) {
        f.first = false;
        return Step::Item;
    }
    if (c != ',') {
        fail_peek(kExpectedListEnd);
        return Step::Failed;
    }
    ++p_;
    c = peek();
    if (c == ']') {
        fail_peek(kTrailingComma);
        return Step::Failed;
    }
    if (c < 0) {
        fail_peek(kEofValue);
        return Step::Failed;
    }
    return Step::Item;
}

bool TextReader::close_list(Frame&)
{
    ++p_;  // the "]" that next_element saw
    ++depth_left_;
    return true;
}

bool TextReader::close_record_array(Frame&)
{
    int c = peek();
    if (c == ']') {
        ++p_;
        ++depth_left_;
        return true;
    }
    if (c == ',') {
        ++p_;
        return fail_peek(peek() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
}

TextReader::Step TextReader::next_key(Frame& f, std::string_view& key)
{
    int c = peek();
    if (c == '}')
        return Step::End;
    if (c < 0) {
        fail_peek(kEofObject);
        return Step::Failed;
    }
    if (f.first) {
        f.first = false;
    } else if (c == ',') {
        ++p_;
        c = peek();
    } else {
        fail_peek(kExpectedObjectEnd);
        return Step::Failed;
    }
    if (c == '"') {
        ++p_;
        return lex_string(key) ? Step::Item : Step::Failed;
    }
    fail_peek(c == '}' ? kTrailingComma : c < 0 ? kEofValue : kKeyNotString);
    return Step::Failed;
}

bool TextReader::colon()
{
    int c = peek();
    if (c == ':') {
        ++p_;
        return true;
    }
    return fail_peek(c < 0 ? kEofObject : kExpectedColon);
}

bool TextReader::close_object(Frame&)
{
    ++p_;  // the "}" that next_key saw
    ++depth_left_;
    return true;
}

bool TextReader::read_enum(const std::string_view* names, std::size_t count, std::size_t& index)
{
    auto match = [&](std::string_view s) {
        for (std::size_t i = 0; i < count; ++i) {
            if (names[i] == s) {
                index = i;
                return true;
            }
        }
        return fail_here(detail::unknown_variant(s, names, count));
    };
    int c = peek();
    if (c == '"') {
        ++p_;
        std::string_view s;
        return lex_string(s) && match(s);
    }
    if (c != '{')
        return fail_peek(c < 0 ? kEofValue : kExpectedValue);
    if (!enter())
        return false;
    ++p_;
    // The variant's name is the only key; its value must be null.
    c = peek();
    if (c == '"') {
        ++p_;
        std::string_view s;
        if (!lex_string(s) || !match(s))
            return false;
    } else if (c < 0) {
        return fail_peek(kEofValue);
    } else {
        return fail_invalid_type("variant identifier");
    }
    if (!colon())
        return false;
    c = peek();
    if (c == 'n') {
        ++p_;
        if (!ident("ull"))
            return false;
    } else if (c < 0) {
        return fail_peek(kEofValue);
    } else {
        return fail_invalid_type("unit");
    }
    c = peek();
    if (c == '}') {
        ++p_;
        ++depth_left_;
        return true;
    }
    return fail_here(std::string(c < 0 ? kEofObject : kExpectedValue));
}

bool TextReader::skip_key_colon()
{
    int c = peek();
    if (c != '"')
        return fail_peek(c < 0 ? kEofObject : kKeyNotString);
    ++p_;
    std::string_view s;
    return lex_string(s) && colon();
}

bool TextReader::skip_value()
{
    stack_.clear();
    for (;;) {
        // A value starts here.
        int c = peek();
        switch (c) {
        case 'n':
            ++p_;
            if (!ident("ull"))
                return false;
            break;
        case 't':
            ++p_;
            if (!ident("rue"))
                return false;
            break;
        case 'f':
            ++p_;
            if (!ident("alse"))
                return false;
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            if (!skip_number())
                return false;
            break;
        case '"': {
            ++p_;
            std::string_view s;
            if (!lex_string(s))
                return false;
            break;
        }
        case '[':
            ++p_;
            c = peek();
            if (c == ']') {
                ++p_;
                break;
            }
            if (c < 0)
                return fail_peek(kEofList);
            stack_.push_back('[');
            continue;
        case '{':
            ++p_;
            c = peek();
            if (c == '}') {
                ++p_;
                break;
            }
            if (!skip_key_colon())
                return false;
            stack_.push_back('{');
            continue;
        default:
            return fail_peek(c < 0 ? kEofValue : kExpectedValue);
        }
        // A value ended: close what ends here, or go on to the next one.
        for (;;) {
            if (stack_.empty())
                return true;
            char top = stack_.back();
            c = peek();
            if (c == ',') {
                ++p_;
                c = peek();
                if (c == (top == '[' ? ']' : '}'))
                    return fail_peek(kTrailingComma);
                if (c < 0)
                    return fail_peek(kEofValue);
                if (top == '{' && !skip_key_colon())
                    return false;
                break;
            }
            if (c == (top == '[' ? ']' : '}')) {
                ++p_;
                stack_.pop_back();
                continue;
            }
            if (c < 0)
                return fail_peek(top == '[' ? kEofList : kEofObject);
            return fail_peek(top == '[' ? kExpectedListEnd : kExpectedObjectEnd);
        }
    }
}

bool TextReader::parse_any(Value& out)
{
    int c = peek();
    switch (c) {
    case 'n':
        ++p_;
        out = Value();
        return ident("ull");
    case 't':
        ++p_;
        out = Value::boolean(true);
        return ident("rue");
    case 'f':
        ++p_;
        out = Value::boolean(false);
        return ident("alse");
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!lex_number(n))
            return false;
        out = n.kind == Value::Kind::U64   ? Value::u64(n.u)
              : n.kind == Value::Kind::I64 ? Value::i64(n.i)
                                           : Value::f64(n.d);
        return true;
    }
    case '"': {
        ++p_;
        std::string_view s;
        if (!lex_string(s))
            return false;
        out = Value::string(std::string(s));
        return true;
    }
    case '[': {
        // Elements gather on a stack shared by all levels, so each array is
        // allocated once at its final size.
        if (!enter())
            return false;
        ++p_;
        std::size_t base = items_.size();
        Frame f;
        for (;;) {
            Step st = next_element(f);
            if (st == Step::Failed)
                return false;
            if (st == Step::End)
                break;
            Value v;
            if (!parse_any(v))
                return false;
            items_.push_back(std::move(v));
        }
        close_list(f);
        Value::Array items(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(items_.end()));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(base), items_.end());
        out = Value::array(std::move(items));
        return true;
    }
    case '{': {
        if (!enter())
            return false;
        ++p_;
        std::size_t base = members_.size();
        Frame f;
        for (;;) {
            std::string_view key;
            Step st = next_key(f, key);
            if (st == Step::Failed)
                return false;
            if (st == Step::End)
                break;
            std::string k(key);
            if (!colon())
                return false;
            Value v;
            if (!parse_any(v))
                return false;
            members_.emplace_back(std::move(k), std::move(v));
        }
        close_object(f);
        Value::Object members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                              std::make_move_iterator(members_.end()));
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
        detail::keep_last_of_repeated_keys(members);
        out = Value::object(std::move(members));
        return true;
    }
    default:
        return fail_peek(c < 0 ? kEofValue : kExpectedValue);
    }
}

bool TextReader::read_any(Value& out)
{
    return parse_any(out);
}

bool TextReader::finish()
{
    if (peek() >= 0)
        return fail_peek(kTrailingCharacters);
    return true;
}

}  // namespace kv::json
