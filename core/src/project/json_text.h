// The text reader: a pull parser over the bytes of a JSON text that stops at
// the first error in text order and reports it with " at line {L} column {C}".
// The typed record readers (project/record.h) drive it; json::parse builds a
// Value with it.
//
// Every call that can fail answers false (or Step::Failed) and leaves the
// message in the reader; after a failure the reader must not be used further.
// Positions follow one rule: an error at a byte that cannot be accepted names
// that byte (1-based column); an error found after something was read names
// the number of bytes of the line read so far (for a missing key or a short
// array, the record's closing bracket counts as read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/json.h"

namespace kv::json {

// A number as the text wrote it (see Value for the kinds).
struct Number {
    Value::Kind kind = Value::Kind::U64;  // U64, I64 or F64
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
};

// Answers shared by the two record sources (TextReader, ValueReader).
enum class ReadStep : std::uint8_t { Item, End, Failed };
enum class ReadNull : std::uint8_t { Yes, No, Failed };
enum class ReadForm : std::uint8_t { Object, Array, Failed };

class TextReader {
public:
    using Step = ReadStep;
    using Null = ReadNull;
    using Form = ReadForm;
    // Iteration state of one array or object being read.
    struct Frame {
        bool first = true;
    };

    explicit TextReader(std::string_view text);

    bool failed() const { return failed_; }
    // The message of the first failure, with its position suffix.
    std::string error_message() const;

    // Scalars at the current position (whitespace first). The wrong kind of
    // value is read whole and named: "invalid type: {unexpected}, expected {what}".
    bool read_f64(double& out);
    bool read_f32(float& out);
    // Integers in [min, max]; `what` is the expectation ("u32", "i64", ...).
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view what);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view what);
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    // A whole free-form value (counts against the depth limit).
    bool read_any(Value& out);
    // An undeclared key's value: any well-formed JSON, skipped without
    // recursion and without counting against the depth limit.
    bool skip_value();

    // Nullable values: the literal null (Yes), anything else (No: read it).
    Null take_null();

    // Records: an object or an array, anything else is
    // "invalid type: {unexpected}, expected struct {name}".
    Form open_record(std::string_view name, Frame& f);
    // Lists: an array, anything else "invalid type: ..., expected a sequence".
    bool open_list(Frame& f);
    // The next element of an open array: Item (positioned at it) or End.
    Step next_element(Frame& f);
    // After next_element gave End: consumes "]".
    bool close_list(Frame& f);
    // After the last declared element of a record's array form (or End):
    // "]", or "trailing characters" / "trailing comma" for extra elements.
    bool close_record_array(Frame& f);
    // The next key of an open object (Item, with `key` valid until the next
    // call), or End at "}". The ":" is read by colon().
    Step next_key(Frame& f, std::string_view& key);
    bool colon();
    // After next_key gave End: consumes "}".
    bool close_object(Frame& f);

    // Calls read(i) for each member whose key is keys[i], in text order,
    // positioned at its value; other members are skipped. A declared key met
    // twice is "duplicate field" before its second value is read.
    template <class F>
    bool for_each_member(const std::string_view* keys, std::size_t n, bool* seen, Frame& f, F&& read)
    {
        for (;;) {
            std::string_view key;
            Step st = next_key(f, key);
            if (st != Step::Item)
                return st == Step::End;
            std::size_t i = 0;
            while (i < n && keys[i] != key)
                ++i;
            if (i == n) {
                if (!colon() || !skip_value())
                    return false;
                continue;
            }
            if (seen[i])
                return fail_duplicate(keys[i]);
            seen[i] = true;
            if (!colon() || !read(i))
                return false;
        }
    }

    // An enum: one of `names` as a string, or an object whose only key is
    // one of them with null as its value.
    bool read_enum(const std::string_view* names, std::size_t count, std::size_t& index);

    // After the top-level value: only whitespace may follow.
    bool finish();

    // Failures found after a key or value was read (position: bytes read).
    bool fail_duplicate(std::string_view key);
    bool fail_missing(std::string_view key);
    // "invalid length {n}, expected struct {name} with {m} elements"
    bool fail_length(std::size_t n, std::string_view name, std::size_t m);
    bool fail_here(std::string message);

private:
    int peek();  // skips whitespace; the next byte or -1 at the end
    bool fail_at(std::size_t pos, std::string_view message);
    bool fail_peek(std::string_view message);
    bool fail_invalid_type(std::string_view expected);
    bool fail_invalid_value_int(const Number& n, std::string_view expected);
    bool enter();  // depth check at a "[" or "{" about to be read
    bool ident(const char* rest);
    bool lex_number(Number& n);
    bool skip_number();
    bool lex_string(std::string_view& out);
    bool lex_escape();
    bool lex_unicode_escape();
    bool hex4(std::uint32_t& v);
    bool parse_any(Value& out);
    bool skip_key_colon();
    bool at_end() const { return p_ == end_; }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_left_ = kMaxDepth + 1;
    bool failed_ = false;
    std::size_t err_pos_ = 0;
    std::string err_;
    std::string scratch_;  // unescaped string contents
    std::string stack_;    // open containers of a skipped value
    std::vector<Value> items_;            // elements of the arrays being parsed
    std::vector<Value::Member> members_;  // members of the objects being parsed
};

}  // namespace kv::json
