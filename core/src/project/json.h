// JSON values, the payload parser and the primitive writers shared by every
// stored or exchanged record (project.json, input.json, settings.json, command
// arguments and answers, event payloads).
//
// Messages follow the stored-record conventions exactly: the text parser ends
// each message with " at line {L} column {C}"; the value readers add no suffix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kv::json {

// A parsed JSON value. Integers keep their kind apart from doubles: a number
// without fraction and exponent is U64 (0..2^64-1) or I64 (negative, down to
// -2^63); any other number is F64.
class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, U64, I64, F64, String, Array, Object };
    using Array = std::vector<Value>;
    using Member = std::pair<std::string, Value>;
    // Keys are unique: when a text repeats a key, the last value is kept.
    using Object = std::vector<Member>;

    Value();  // null
    static Value null();
    static Value boolean(bool b);
    static Value u64(std::uint64_t v);
    static Value i64(std::int64_t v);
    static Value f64(double v);
    static Value string(std::string s);
    static Value array(Array items);
    static Value object(Object members);

    Kind kind() const;
    bool is_null() const;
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

    bool operator==(const Value& other) const;

private:
    struct Impl;
    // implementation-defined storage (see json.cpp)
    Kind kind_ = Kind::Null;
    bool b_ = false;
    std::uint64_t u_ = 0;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    std::string s_;
    Array a_;
    Object o_;
};

// Parses one JSON value from text with the text reader's lexical rules
// (nesting at most 128 deep for free-form values). A repeated key keeps the
// last value. Used for page-call payloads and event payloads.
Result<Value> parse(std::string_view text);

// Writers. Doubles use the shortest round-trip layout ("1920.0", "0.00001",
// "1e-6", "1e+16", "-0.0"); a non-finite double is written as null.
void append_double(std::string& out, double v);
void append_string(std::string& out, std::string_view utf8);
void write_compact(const Value& v, std::string& out);
std::string to_compact(const Value& v);

// What a reader names when it meets an unexpected value: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string describe_unexpected(const Value& v);

// Value readers for the scalar kinds of command arguments and record keys.
// Messages: "invalid type: {unexpected}, expected a string" and so on.
Result<std::string> read_string(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint8_t> read_u8(const Value& v);
Result<bool> read_bool(const Value& v);

}  // namespace kv::json
