// The record framework: both readers over the same declarations, the presence
// rules, enums, skipped keys, the depth limit, and the two writer layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "project/geometry.h"
#include "project/record.h"

using kv::json::from_text;
using kv::json::from_value;
using kv::json::Value;
using kv::project::Point;
using kv::project::Rect;

namespace sample {

enum class Mode : std::uint8_t { FollowCursor, Manual };
enum class Effect : std::uint8_t { None, Circle, Ripple };

constexpr std::array<std::string_view, 2> enum_names(const Mode*) { return {"follow-cursor", "manual"}; }
constexpr std::array<std::string_view, 3> enum_names(const Effect*) { return {"none", "circle", "ripple"}; }

struct Inner {
    double a = 1.5;
    std::string s = "in";
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::string name = "n";
    std::optional<double> maybe;
    std::vector<double> nums;
    Inner inner;
    Mode mode = Mode::FollowCursor;
    std::uint32_t count = 7;
    std::uint8_t small = 3;
    bool flag = true;
    std::optional<Inner> optInner;
    Value extra;
    std::vector<Inner> list;
    Effect effect = Effect::None;
    std::int32_t offset = -1;
    bool operator==(const Sample&) const = default;
};

// A record outside the project document: keys required, nullable ones read null.
struct Settings {
    std::optional<std::string> projectsDir;
    std::uint32_t level = 0;
    bool operator==(const Settings&) const = default;
};

constexpr auto record_spec(const Inner*)
{
    using kv::json::field;
    return kv::json::record<Inner>("Inner", kv::json::Rule::Defaulted, field("a", &Inner::a), field("s", &Inner::s));
}

constexpr auto record_spec(const Sample*)
{
    using kv::json::field;
    return kv::json::record<Sample>(
        "Sample", kv::json::Rule::Defaulted, field("name", &Sample::name), field("maybe", &Sample::maybe),
        field("nums", &Sample::nums), field("inner", &Sample::inner), field("mode", &Sample::mode),
        field("count", &Sample::count), field("small", &Sample::small), field("flag", &Sample::flag),
        field("optInner", &Sample::optInner), field("extra", &Sample::extra), field("list", &Sample::list),
        field("effect", &Sample::effect), field("offset", &Sample::offset));
}

constexpr auto record_spec(const Settings*)
{
    using kv::json::field;
    return kv::json::record<Settings>("Settings", kv::json::Rule::Required,
                                      field("projectsDir", &Settings::projectsDir), field("level", &Settings::level));
}

}  // namespace sample

using sample::Sample;
using sample::Settings;

namespace {

template <class T>
std::string text_error(std::string_view text)
{
    auto r = from_text<T>(text);
    return r ? std::string("(no error)") : r.error();
}

template <class T>
std::string value_error(std::string_view text)
{
    auto v = kv::json::parse(text);
    if (!v)
        return "(bad test text) " + v.error();
    auto r = from_value<T>(*v);
    return r ? std::string("(no error)") : r.error();
}

template <class T>
T from_both(std::string_view text)
{
    auto a = from_text<T>(text);
    EXPECT_TRUE(a) << text << ": " << (a ? "" : a.error());
    auto v = kv::json::parse(text);
    EXPECT_TRUE(v) << text;
    auto b = from_value<T>(*v);
    EXPECT_TRUE(b) << text << ": " << (b ? "" : b.error());
    if (a && b) {
        EXPECT_EQ(*a, *b) << text;
    }
    return a ? *a : T{};
}

}  // namespace

TEST(RecordRequired, ObjectAndArrayFormsAgree)
{
    Rect want{1, 2, 3, 4};
    EXPECT_EQ(from_both<Rect>(R"({"x":1,"y":2,"width":3,"height":4})"), want);
    EXPECT_EQ(from_both<Rect>("[1,2,3,4]"), want);
    EXPECT_EQ(from_both<Rect>(R"( { "height" : 4.0 , "width":3e0,"y":2,"x":1, "X":[{}] } )"), want);
    EXPECT_EQ(from_both<Point>(R"([0.5, -0])"), (Point{0.5, 0.0}));
    // Keys are matched after their escapes are undone.
    EXPECT_EQ(from_both<Rect>(R"({"\u0078":1,"y":2,"wid\u0074h":3,"height":4})"), want);
    // Lists of records read like any other kind.
    auto list = from_text<std::vector<Rect>>(R"([[1,2,3,4],{"x":1,"y":2,"width":3,"height":4}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<Rect>{want, want}));
    EXPECT_EQ(from_both<Settings>(R"({"level":0})"), Settings{});
    EXPECT_EQ(from_both<Settings>(R"({"projectsDir":"/p","level":2})"), (Settings{"/p", 2}));
}

TEST(RecordRequired, TextMessages)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1,2,3]", "invalid length 3, expected struct Rect with 4 elements at line 1 column 7"},
        {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
        {"[1,2,3,4 5]", "trailing characters at line 1 column 10"},
        {"[1,2,3,4,]", "trailing comma at line 1 column 10"},
        {"[1,2,3,4", "EOF while parsing a list at line 1 column 8"},
        {"[1,true]", "invalid type: boolean `true`, expected f64 at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Rect with 4 elements at line 1 column 2"},
        {R"({"x":1})", "missing field `y` at line 1 column 7"},
        {R"({"height":1,"width":1})", "missing field `x` at line 1 column 22"},
        {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":1,"q":0,"q":0,"y":2,"width":3,"height":4})", "(no error)"},
        {"null", "invalid type: null, expected struct Rect at line 1 column 4"},
        {"\"r\"", "invalid type: string \"r\", expected struct Rect at line 1 column 3"},
        {R"({"x":1,"y":2,"width":3,"height":"4"})", "invalid type: string \"4\", expected f64 at line 1 column 35"},
        {R"({"x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected f64 at line 1 column 9"},
        {R"({"x":1,"q":[1,2,]})", "trailing comma at line 1 column 17"},
        {R"({"x":1,"q":{"a" 1}})", "expected `:` at line 1 column 17"},
        {R"({"x":1,"q":{"a":1,}})", "trailing comma at line 1 column 19"},
        {R"({"x":1,"q":[1 2]})", "expected `,` or `]` at line 1 column 15"},
        {R"({"x":1,"q":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {R"({"x":1,"q":[)", "EOF while parsing a list at line 1 column 12"},
        {"{\"x\":1,\n\"y\":2,\n\"width\":3}", "missing field `height` at line 3 column 10"},
        {"{\"x\":1,\n \"y\":2,\n\"x\":3}", "duplicate field `x` at line 3 column 3"},
        {"[1,2,3,4]\n\n  x", "trailing characters at line 3 column 3"},
        {"{\"x\":1,\"y\":2,\"width\":3,\"height\":4} {}", "trailing characters at line 1 column 36"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_error<Rect>(c.text), c.message) << c.text;

    EXPECT_EQ(text_error<Settings>("[]"), "invalid length 0, expected struct Settings with 2 elements at line 1 column 2");
    EXPECT_EQ(text_error<Settings>("[null]"), "invalid length 1, expected struct Settings with 2 elements at line 1 column 6");
    EXPECT_EQ(text_error<Settings>("{\"projectsDir\":null}"), "missing field `level` at line 1 column 20");
}

TEST(RecordRequired, ValueMessages)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1,2,3]", "invalid length 3, expected struct Rect with 4 elements"},
        {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {"[1,true]", "invalid type: boolean `true`, expected f64"},
        {"[1,true,3]", "invalid type: boolean `true`, expected f64"},
        {R"({"x":1})", "missing field `y`"},
        {R"({"x":1,"y":2,"width":"a","height":"b"})", "invalid type: string \"b\", expected f64"},
        {R"({"y":null,"x":true})", "invalid type: boolean `true`, expected f64"},
        {R"({"X":null,"x":1,"y":2,"width":3,"height":4})", "(no error)"},
        {"null", "invalid type: null, expected struct Rect"},
        {"5", "invalid type: integer `5`, expected struct Rect"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_error<Rect>(c.text), c.message) << c.text;
}

TEST(RecordDefaulted, EmptyFormsGiveTheDefault)
{
    EXPECT_EQ(from_both<Sample>("{}"), Sample{});
    EXPECT_EQ(from_both<Sample>("[]"), Sample{});
    Sample partial = from_both<Sample>(R"({"inner":{"s":"x"},"maybe":null,"nums":[1,2.5]})");
    EXPECT_EQ(partial.inner, (sample::Inner{1.5, "x"}));
    EXPECT_FALSE(partial.maybe);
    EXPECT_EQ(partial.nums, (std::vector<double>{1.0, 2.5}));
    Sample arr = from_both<Sample>(R"(["a", 2, [], [3]])");
    EXPECT_EQ(arr.name, "a");
    EXPECT_EQ(arr.maybe, 2.0);
    EXPECT_EQ(arr.inner, (sample::Inner{3.0, "in"}));
}

TEST(RecordDefaulted, NestedArrayFormAndAnyValue)
{
    Sample s = from_both<Sample>(R"({"inner":[2],"optInner":{},"extra":{"k":[1,"x",null]},"list":[{},[3,"z"]]})");
    EXPECT_EQ(s.inner, (sample::Inner{2.0, "in"}));
    EXPECT_EQ(s.optInner, sample::Inner{});
    EXPECT_EQ(kv::json::to_compact(s.extra), R"({"k":[1,"x",null]})");
    ASSERT_EQ(s.list.size(), 2u);
    EXPECT_EQ(s.list[1], (sample::Inner{3.0, "z"}));
}

TEST(RecordKinds, TextAndValueMessages)
{
    struct Case {
        const char* text;
        const char* text_message;   // text reader
        const char* value_message;  // value reader
    } cases[] = {
        {R"({"count":1920.0})", "invalid type: floating point `1920.0`, expected u32 at line 1 column 15",
         "invalid type: floating point `1920.0`, expected u32"},
        {R"({"count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12",
         "invalid type: floating point `1000.0`, expected u32"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11",
         "invalid value: integer `-1`, expected u32"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 11",
         "invalid type: floating point `-0.0`, expected u32"},
        {R"({"count":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 12",
         "invalid type: string \"7\", expected u32"},
        {R"({"small":256})", "invalid value: integer `256`, expected u8 at line 1 column 12",
         "invalid value: integer `256`, expected u8"},
        {R"({"offset":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 20",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
         "invalid type: null, expected a string"},
        {R"({"name":["a"]})", "invalid type: sequence, expected a string at line 1 column 8",
         "invalid type: sequence, expected a string"},
        {R"({"maybe":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 12",
         "invalid type: string \"x\", expected f64"},
        {R"({"maybe":1e16,"nums":{}})", "invalid type: map, expected a sequence at line 1 column 21",
         "invalid type: map, expected a sequence"},
        {R"({"nums":[1,"2"]})", "invalid type: string \"2\", expected f64 at line 1 column 14",
         "invalid type: string \"2\", expected f64"},
        {R"({"nums":null})", "invalid type: null, expected a sequence at line 1 column 12",
         "invalid type: null, expected a sequence"},
        {R"({"inner":null})", "invalid type: null, expected struct Inner at line 1 column 13",
         "invalid type: null, expected struct Inner"},
        {R"({"inner":[1,"s",3]})", "trailing characters at line 1 column 17",
         "invalid length 3, expected fewer elements in array"},
        {R"({"list":[{},3]})", "invalid type: integer `3`, expected struct Inner at line 1 column 13",
         "invalid type: integer `3`, expected struct Inner"},
        {R"({"flag":1e16})", "invalid type: floating point `1e+16`, expected a boolean at line 1 column 12",
         "invalid type: floating point `1e16`, expected a boolean"},
        {R"({"flag":"a\tb\u0000"})", "invalid type: string \"a\\tb\\0\", expected a boolean at line 1 column 20",
         "invalid type: string \"a\\tb\\0\", expected a boolean"},
        // Enums.
        {R"({"mode":"manual","mode":"manual"})", "duplicate field `mode` at line 1 column 23", "(no error)"},
        {R"({"mode":"Manual"})", "unknown variant `Manual`, expected `follow-cursor` or `manual` at line 1 column 16",
         "unknown variant `Manual`, expected `follow-cursor` or `manual`"},
        {R"({"effect":"Circle"})",
         "unknown variant `Circle`, expected one of `none`, `circle`, `ripple` at line 1 column 18",
         "unknown variant `Circle`, expected one of `none`, `circle`, `ripple`"},
        {R"({"mode":{"manual":null}})", "(no error)", "(no error)"},
        {R"({"mode":{"manual":1}})", "invalid type: integer `1`, expected unit at line 1 column 19",
         "invalid type: integer `1`, expected unit"},
        {R"({"mode":{"Manual":null}})", "unknown variant `Manual`, expected `follow-cursor` or `manual` at line 1 column 17",
         "unknown variant `Manual`, expected `follow-cursor` or `manual`"},
        {R"({"mode":{}})", "expected value at line 1 column 10",
         "invalid value: map, expected map with a single key"},
        {R"({"mode":{"manual":null,"x":1}})", "expected value at line 1 column 22",
         "invalid value: map, expected map with a single key"},
        {R"({"mode":5})", "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
        {R"({"mode":null})", "expected value at line 1 column 9", "invalid type: null, expected string or map"},
        {R"({"mode":["manual"]})", "expected value at line 1 column 9",
         "invalid type: sequence, expected string or map"},
        {R"({"mode":{5:null}})", "invalid type: integer `5`, expected variant identifier at line 1 column 10",
         "(bad test text)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_error<Sample>(c.text), c.text_message) << c.text;
        std::string v = value_error<Sample>(c.text);
        if (std::string_view(c.value_message) == "(bad test text)")
            EXPECT_EQ(v.rfind("(bad test text)", 0), 0u) << c.text;
        else
            EXPECT_EQ(v, c.value_message) << c.text;
    }
    Sample s = from_both<Sample>(R"({"mode":{"manual":null},"effect":"ripple"})");
    EXPECT_EQ(s.mode, sample::Mode::Manual);
    EXPECT_EQ(s.effect, sample::Effect::Ripple);
    EXPECT_EQ(kv::json::to_text(s).find(R"("mode":"manual")") != std::string::npos, true);
}

TEST(RecordText, SkippedValuesAndDepth)
{
    // Undeclared keys are skipped whatever their depth, without recursion.
    std::string deep = "{\"q\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"x\":1,\"y\":2,\"width\":3,\"height\":4}";
    EXPECT_TRUE(from_text<Rect>(deep));
    std::string open = "{\"q\":" + std::string(200000, '[');
    EXPECT_EQ(text_error<Rect>(open), "EOF while parsing a list at line 1 column 200005");

    // Values that are read count: the record is level 1.
    auto nested = [](int levels) {
        return "{\"extra\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(from_text<Sample>(nested(kv::json::kMaxDepth - 1)));
    EXPECT_EQ(text_error<Sample>(nested(kv::json::kMaxDepth)), "recursion limit exceeded at line 1 column 136");
}

TEST(RecordWrite, CompactAndIndented)
{
    Sample s;
    s.list.push_back({});
    s.nums = {1, 0.5};
    s.maybe = 1e21;
    s.extra = Value::object({{"a", Value::array({})}});
    EXPECT_EQ(kv::json::to_text(s),
              R"({"name":"n","maybe":1e+21,"nums":[1.0,0.5],"inner":{"a":1.5,"s":"in"},"mode":"follow-cursor",)"
              R"("count":7,"small":3,"flag":true,"optInner":null,"extra":{"a":[]},"list":[{"a":1.5,"s":"in"}],)"
              R"("effect":"none","offset":-1})");
    EXPECT_EQ(kv::json::to_text_indented(Sample{}),
              "{\n"
              "  \"name\": \"n\",\n"
              "  \"maybe\": null,\n"
              "  \"nums\": [],\n"
              "  \"inner\": {\n"
              "    \"a\": 1.5,\n"
              "    \"s\": \"in\"\n"
              "  },\n"
              "  \"mode\": \"follow-cursor\",\n"
              "  \"count\": 7,\n"
              "  \"small\": 3,\n"
              "  \"flag\": true,\n"
              "  \"optInner\": null,\n"
              "  \"extra\": null,\n"
              "  \"list\": [],\n"
              "  \"effect\": \"none\",\n"
              "  \"offset\": -1\n"
              "}");
    s.extra = Value::object({{"a", Value::array({Value::u64(1)})}});
    std::string ind = kv::json::to_text_indented(s);
    EXPECT_NE(ind.find("  \"extra\": {\n    \"a\": [\n      1\n    ]\n  },\n"), std::string::npos) << ind;
    // What is written reads back equal, in both layouts.
    EXPECT_EQ(from_both<Sample>(kv::json::to_text(s)), s);
    EXPECT_EQ(from_both<Sample>(ind), s);
}

TEST(RecordWrite, NonFiniteNumbers)
{
    Sample s;
    EXPECT_FALSE(kv::json::first_non_finite(s));
    s.list.resize(3);
    s.list[2].a = std::nan("");
    EXPECT_EQ(kv::json::first_non_finite(s), "list[2].a");
    s.maybe = INFINITY;
    EXPECT_EQ(kv::json::first_non_finite(s), "maybe");
    EXPECT_EQ(kv::json::to_text(s).substr(0, 26), R"({"name":"n","maybe":null,")");
    // A non-finite double is written as null and does not read back.
    Sample t;
    t.inner.a = NAN;
    EXPECT_EQ(text_error<Sample>(kv::json::to_text(t)), "invalid type: null, expected f64 at line 1 column 52");
}
