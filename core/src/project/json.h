// JSON values, the payload parser and the primitive writers shared by every
// stored or exchanged record (project.json, input.json, settings.json, command
// arguments and answers, event payloads).
//
// Messages follow the stored-record conventions exactly: the text parser ends
// each message with " at line {L} column {C}"; the value readers add no suffix.
// Typed records (declared once, read from text or from a Value, written
// compact or indented) live in project/record.h on top of this file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace kv::json {

// Arrays and objects nest at most this deep in a text (the outermost value
// counting as level 1); one level more is "recursion limit exceeded". Values
// skipped under undeclared record keys do not count.
inline constexpr int kMaxDepth = 127;

// A parsed JSON value. Integers keep their kind apart from doubles: a number
// without fraction and exponent is U64 (0..2^64-1) or I64 (negative, down to
// -2^63); any other number is F64 ("-0" is the double -0.0, as is an integer
// outside both ranges).
class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, U64, I64, F64, String, Array, Object };
    using Array = std::vector<Value>;
    using Member = std::pair<std::string, Value>;
    // Keys are unique: when a text repeats a key, the last value is kept (at
    // the place of the first occurrence). Members keep the order of the text
    // or of construction.
    using Object = std::vector<Member>;

    Value();  // null
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value null();
    static Value boolean(bool b);
    static Value u64(std::uint64_t v);
    static Value i64(std::int64_t v);
    static Value f64(double v);
    static Value string(std::string s);
    static Value array(Array items);
    static Value object(Object members);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_number() const;             // U64, I64 or F64
    bool as_bool() const;            // Kind::Boolean only
    std::uint64_t as_u64() const;    // Kind::U64 only
    std::int64_t as_i64() const;     // Kind::I64 only
    double as_f64() const;           // Kind::F64 only
    double number() const;           // any numeric kind, converted to the nearest double
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;
    Array& as_array();
    Object& as_object();

    // Object member lookup; nullptr when absent or when this is not an object.
    const Value* find(std::string_view key) const;
    // Insert or replace a member (this must be an object).
    void set(std::string key, Value v);

    // Same kind and same contents (U64 5 and F64 5.0 differ; doubles compare
    // with ==, so NaN differs from itself).
    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Parses one JSON value from text with the text reader's lexical rules
// (nesting at most kMaxDepth deep). A repeated key keeps the last value. Used
// for page-call payloads and event payloads. Only whitespace may follow the
// value ("trailing characters").
Result<Value> parse(std::string_view text);

// Writers. Doubles use the shortest round-trip layout ("1920.0", "0.00001",
// "1e-6", "1e+16", "-0.0"); a non-finite double is written as null.
void append_double(std::string& out, double v);
// The same layout over the shortest digits of a single-precision value.
void append_float(std::string& out, float v);
// A JSON string: `"` `\` and bytes below 0x20 escaped (\b \t \n \f \r, else
// \u00xx lower-case), everything else as its bytes.
void append_string(std::string& out, std::string_view utf8);
void write_compact(const Value& v, std::string& out);
std::string to_compact(const Value& v);
// Two-space indented layout, "[]" and "{}" for empty containers, no newline
// after the last closing bracket.
void write_indented(const Value& v, std::string& out);
std::string to_indented(const Value& v);

// What a reader names when it meets an unexpected value: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "sequence", "map". Floats use the shortest digits, plain with a point for
// magnitudes from 1e-5 up to below 1e16, else "1e16" / "2.5e-7"; strings are
// quoted with \" \\ \t \n \r \0 and \u{h} for other control characters.
std::string describe_unexpected(const Value& v);
std::string describe_float(double v);
std::string describe_string(std::string_view utf8);

// Value readers for the scalar kinds of command arguments and record keys.
// Messages: "invalid type: {unexpected}, expected a string" and so on; an
// integer out of range is "invalid value: integer `{i}`, expected u32".
Result<std::string> read_string(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint8_t> read_u8(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<std::int32_t> read_i32(const Value& v);
Result<bool> read_bool(const Value& v);

}  // namespace kv::json
