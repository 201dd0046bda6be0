// JSON values, the payload parser's messages and positions, the number and
// string layout of the writers, and the scalar value readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "project/json.h"

using kv::json::Value;

namespace {

std::string dbl(double v)
{
    std::string s;
    kv::json::append_double(s, v);
    return s;
}

std::string parse_error(std::string_view text)
{
    auto r = kv::json::parse(text);
    return r ? std::string("(no error)") : r.error();
}

}  // namespace

TEST(JsonNumbers, WriterLayout)
{
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1920.0, "1920.0"},
        {0.3, "0.3"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e20, "1.2345678901234568e+20"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0005, "0.0005"},
        {12345.678e-9, "0.000012345678"},
        {1.5e300, "1.5e+300"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992.0"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbl(c.v), c.text) << c.text;

    std::string f;
    kv::json::append_float(f, 0.1f);
    EXPECT_EQ(f, "0.1");
}

TEST(JsonNumbers, ShortestFormReadsBackExactly)
{
    double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-7, 6.02214076e23, 1e-5, 9.999999999999999e15, 1e21,
                       std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min()};
    for (double v : values) {
        for (double s : {v, -v}) {
            auto r = kv::json::parse(dbl(s));
            ASSERT_TRUE(r) << dbl(s);
            EXPECT_EQ(r->kind(), Value::Kind::F64);
            EXPECT_EQ(r->as_f64(), s) << dbl(s);
        }
    }
}

TEST(JsonStrings, WriterEscapes)
{
    std::string s;
    static const char raw[] = "a\tb\"c\\d\xc3\xa9/\x7f\x1f\x01\b\f\n\r";
    kv::json::append_string(s, std::string_view(raw, sizeof raw - 1));
    EXPECT_EQ(s, "\"a\\tb\\\"c\\\\d\xc3\xa9/\x7f\\u001f\\u0001\\b\\f\\n\\r\"");
    std::string z;
    kv::json::append_string(z, std::string_view("\0", 1));
    EXPECT_EQ(z, "\"\\u0000\"");
}

TEST(JsonParse, Kinds)
{
    struct Case {
        const char* text;
        Value expected;
    } cases[] = {
        {"5", Value::u64(5)},
        {"18446744073709551615", Value::u64(18446744073709551615ULL)},
        {"18446744073709551616", Value::f64(18446744073709551616.0)},
        {"-1", Value::i64(-1)},
        {"-9223372036854775808", Value::i64(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", Value::f64(-9223372036854775809.0)},
        {"-0", Value::f64(-0.0)},
        {"1e3", Value::f64(1000.0)},
        {"5.0", Value::f64(5.0)},
        {"1E-400", Value::f64(0.0)},
        {" true ", Value::boolean(true)},
        {"null", Value()},
        {"\"a\\u00e9\\ud83d\\ude00\\/\"", Value::string("a\xc3\xa9\xf0\x9f\x98\x80/")},
        {"[]", Value::array({})},
        {"{}", Value::object({})},
    };
    for (const Case& c : cases) {
        auto r = kv::json::parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
    auto neg_zero = kv::json::parse("-0");
    EXPECT_TRUE(std::signbit(neg_zero->as_f64()));
}

TEST(JsonParse, RepeatedKeyKeepsLastValue)
{
    auto r = kv::json::parse(R"({"a":1,"b":2,"a":{"x":[true]}})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->as_object().size(), 2u);
    EXPECT_EQ(r->as_object()[0].first, "a");
    EXPECT_EQ(kv::json::to_compact(*r->find("a")), R"({"x":[true]})");
    EXPECT_EQ(r->find("b")->as_u64(), 2u);
    EXPECT_EQ(r->find("c"), nullptr);

    // Many keys go through the hashed index; repeats still keep the last value.
    std::string big = "{";
    for (int i = 0; i < 40; ++i)
        big += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
    big.back() = '}';
    auto b = kv::json::parse(big);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->as_object().size(), 30u);
    EXPECT_EQ(b->find("k5")->as_u64(), 35u);
    EXPECT_EQ(b->find("k29")->as_u64(), 29u);
}

TEST(JsonParse, MessagesAndPositions)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"// c\n{}", "expected value at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[nulL]", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"NaN", "expected value at line 1 column 1"},
        {"-Infinity", "invalid number at line 1 column 2"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1.8e308", "number out of range at line 1 column 8"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n x", "trailing characters at line 3 column 2"},
        {"{\n  \"a\": [1,\n    2,,\n  ]\n}", "expected value at line 3 column 7"},
        {"{\r\n\"a\":\ttrue,\r\n\"b\": fals }", "expected ident at line 3 column 10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonParse, DepthLimit)
{
    auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(kv::json::parse(nest(kv::json::kMaxDepth)));
    EXPECT_EQ(parse_error(nest(kv::json::kMaxDepth + 1)), "recursion limit exceeded at line 1 column 128");
    // A deep text never exhausts the stack: it stops at the limit.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 200; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonWrite, CompactAndIndented)
{
    auto v = kv::json::parse(R"({"a":[],"b":{},"c":[1,{"d":null,"e":-2}],"f":"x","g":1.0,"h":false})");
    ASSERT_TRUE(v);
    EXPECT_EQ(kv::json::to_compact(*v), R"({"a":[],"b":{},"c":[1,{"d":null,"e":-2}],"f":"x","g":1.0,"h":false})");
    EXPECT_EQ(kv::json::to_indented(*v),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": null,\n"
              "      \"e\": -2\n"
              "    }\n"
              "  ],\n"
              "  \"f\": \"x\",\n"
              "  \"g\": 1.0,\n"
              "  \"h\": false\n"
              "}");
    Value o = Value::object({});
    o.set("x", Value::f64(std::nan("")));
    o.set("y", Value::u64(1));
    o.set("x", Value::f64(2));
    EXPECT_EQ(kv::json::to_compact(o), R"({"x":2.0,"y":1})");
}

TEST(JsonDescribe, Unexpected)
{
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {Value(), "null"},
        {Value::boolean(true), "boolean `true`"},
        {Value::boolean(false), "boolean `false`"},
        {Value::u64(5), "integer `5`"},
        {Value::i64(-1), "integer `-1`"},
        {Value::f64(1.5), "floating point `1.5`"},
        {Value::f64(1920.0), "floating point `1920.0`"},
        {Value::f64(0.0), "floating point `0.0`"},
        {Value::f64(1e16), "floating point `1e16`"},
        {Value::f64(2.5e-7), "floating point `2.5e-7`"},
        {Value::string("a"), "string \"a\""},
        {Value::string(std::string("q\"b\\t\tn\nr\rz\0e\x1b\x7f\xc2\x85\xc3\xa9", 19)),
         "string \"q\\\"b\\\\t\\tn\\nr\\rz\\0e\\u{1b}\\u{7f}\\u{85}\xc3\xa9\""},
        {Value::array({}), "sequence"},
        {Value::object({}), "map"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::json::describe_unexpected(c.v), c.text);
}

TEST(JsonScalarReaders, Messages)
{
    using namespace kv::json;
    EXPECT_EQ(*read_f64(Value::u64(5)), 5.0);
    EXPECT_EQ(*read_f64(Value::i64(-3)), -3.0);
    EXPECT_EQ(read_f64(Value::string("1")).error(), "invalid type: string \"1\", expected f64");
    EXPECT_EQ(*read_u32(Value::u64(4294967295u)), 4294967295u);
    EXPECT_EQ(read_u32(Value::f64(1920.0)).error(), "invalid type: floating point `1920.0`, expected u32");
    EXPECT_EQ(read_u32(Value::i64(-1)).error(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_u32(Value::u64(4294967296u)).error(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(read_u32(Value()).error(), "invalid type: null, expected u32");
    EXPECT_EQ(*read_u8(Value::u64(255)), 255);
    EXPECT_EQ(read_u8(Value::u64(256)).error(), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_u8(Value::f64(1.5)).error(), "invalid type: floating point `1.5`, expected u8");
    EXPECT_EQ(*read_i32(Value::i64(-5)), -5);
    EXPECT_EQ(read_i32(Value::u64(2147483648u)).error(), "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(*read_string(Value::string("x")), "x");
    EXPECT_EQ(read_string(Value()).error(), "invalid type: null, expected a string");
    EXPECT_EQ(read_string(Value::array({})).error(), "invalid type: sequence, expected a string");
    EXPECT_EQ(*read_bool(Value::boolean(false)), false);
    EXPECT_EQ(read_bool(Value::u64(1)).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_bool(Value::object({})).error(), "invalid type: map, expected a boolean");
}
