// input.json: its compact form, the defaulted top level, the required event
// keys with their optional trailing ones, and a write/read round trip.
#include <gtest/gtest.h>

#include <string>

#include "project/input_log.h"

using namespace kv::project;

namespace {

std::string error_of(std::string_view text)
{
    auto r = parse_input_log(text);
    return r ? std::string("(no error)") : r.error();
}

InputLog sample_log()
{
    InputLog log;
    log.bounds = {-1920, 0, 1920, 1080};
    log.moves = {{0.0, 10.5, 20.25, CursorKind::Arrow}, {16.666666666666668, 11, 21, CursorKind::IBeam},
                 {33.3, -5, 3000, CursorKind::NotAllowed}};
    log.clicks = {{100, 1, 2, MouseButton::Left, true}, {180.5, 1, 2, MouseButton::Left, false},
                  {200, 3, 4, MouseButton::Other, true}};
    log.keys = {{250, "0", true, 10, "S"}, {260.125, "49", true, 0, ""}, {270, "36", true, 2, "\xe2\x86\xb5"}};
    log.carets = {{300, 100, 200, 1.5, 18}};
    return log;
}

}  // namespace

TEST(InputLog, WrittenForm)
{
    EXPECT_EQ(write_input_log(default_input_log()),
              R"({"bounds":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"moves":[],"clicks":[],"keys":[],"carets":[]})");
    // Texts are written as their UTF-8 bytes; `label` is left out when empty.
    EXPECT_EQ(write_input_log(sample_log()),
              R"({"bounds":{"x":-1920.0,"y":0.0,"width":1920.0,"height":1080.0},)"
              R"("moves":[{"t":0.0,"x":10.5,"y":20.25,"cursor":"arrow"},)"
              R"({"t":16.666666666666668,"x":11.0,"y":21.0,"cursor":"iBeam"},)"
              R"({"t":33.3,"x":-5.0,"y":3000.0,"cursor":"notAllowed"}],)"
              R"("clicks":[{"t":100.0,"x":1.0,"y":2.0,"button":"left","down":true},)"
              R"({"t":180.5,"x":1.0,"y":2.0,"button":"left","down":false},)"
              R"({"t":200.0,"x":3.0,"y":4.0,"button":"other","down":true}],)"
              R"("keys":[{"t":250.0,"key":"0","down":true,"mods":10,"label":"S"},)"
              R"({"t":260.125,"key":"49","down":true,"mods":0},)"
              R"({"t":270.0,"key":"36","down":true,"mods":2,"label":")"
              "\xe2\x86\xb5"
              R"("}],)"
              R"("carets":[{"t":300.0,"x":100.0,"y":200.0,"w":1.5,"h":18.0}]})");
}

TEST(InputLog, RoundTrip)
{
    InputLog log = sample_log();
    std::string text = write_input_log(log);
    auto back = parse_input_log(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, log);
    EXPECT_EQ(write_input_log(*back), text);
    auto v = kv::json::parse(text);
    ASSERT_TRUE(v);
    auto from_value = read_input_log_value(*v);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, log);
}

TEST(InputLog, DefaultsAndOptionalKeys)
{
    EXPECT_EQ(*parse_input_log("{}"), default_input_log());
    EXPECT_EQ(*parse_input_log("[]"), default_input_log());
    EXPECT_EQ(*parse_input_log(" [ {\"x\":1,\"y\":2,\"width\":3,\"height\":4} , [] ] "),
              (InputLog{{1, 2, 3, 4}, {}, {}, {}, {}}));

    auto log = parse_input_log(R"({"moves":[[10,5,7],{"t":1,"x":2,"y":3,"extra":[1,{}]},[1,2,3,"pointer"]],)"
                               R"("keys":[{"t":1,"key":"49","down":true},[2,"48",true,8],[3,"0",true,0,"F5"]],)"
                               R"("clicks":[[1,2,3,"right",false]],"carets":[[1,2,3,4,5]],"unknown":{"a":[]}})");
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->bounds, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(log->moves, (std::vector<MoveEvent>{{10, 5, 7, CursorKind::Arrow},
                                                  {1, 2, 3, CursorKind::Arrow},
                                                  {1, 2, 3, CursorKind::Pointer}}));
    EXPECT_EQ(log->keys, (std::vector<KeyEvent>{{1, "49", true, 0, ""}, {2, "48", true, 8, ""}, {3, "0", true, 0, "F5"}}));
    EXPECT_EQ(log->clicks, (std::vector<ClickEvent>{{1, 2, 3, MouseButton::Right, false}}));
    EXPECT_EQ(log->carets, (std::vector<CaretEvent>{{1, 2, 3, 4, 5}}));
}

TEST(InputLog, Refusals)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"clicks":[{"t":1,"x":2,"y":3,"button":"left"}]})", "missing field `down` at line 1 column 46"},
        {R"({"clicks":[{"x":2,"y":3}]})", "missing field `t` at line 1 column 24"},
        {R"({"keys":[[1,"0"]]})", "invalid length 2, expected struct KeyEvent with 5 elements at line 1 column 16"},
        {R"({"moves":[[1,2]]})", "invalid length 2, expected struct MoveEvent with 4 elements at line 1 column 15"},
        {R"({"clicks":[[1,2,3,"left"]]})", "invalid length 4, expected struct ClickEvent with 5 elements at line 1 column 25"},
        {R"({"carets":[[1,2,3,4]]})", "invalid length 4, expected struct CaretEvent with 5 elements at line 1 column 20"},
        {R"({"keys":[[1,"0",true,0,"",6]]})", "trailing characters at line 1 column 27"},
        {R"({"moves":[{"t":1,"x":2,"y":3,"cursor":"Arrow"}]})",
         "unknown variant `Arrow`, expected one of `arrow`, `iBeam`, `pointer`, `crosshair`, `openHand`, `closedHand`, "
         "`resizeLeftRight`, `resizeUpDown`, `notAllowed` at line 1 column 45"},
        {R"({"clicks":[[1,2,3,"middle",true]]})",
         "unknown variant `middle`, expected one of `left`, `right`, `other` at line 1 column 26"},
        {R"({"keys":[{"t":1,"key":"0","down":true,"mods":300}]})",
         "invalid value: integer `300`, expected u8 at line 1 column 48"},
        {R"({"keys":[{"t":1,"key":"0","down":true,"mods":1.5}]})",
         "invalid type: floating point `1.5`, expected u8 at line 1 column 48"},
        {R"({"keys":[{"t":1,"key":"0","down":true,"mods":-1}]})",
         "invalid value: integer `-1`, expected u8 at line 1 column 47"},
        {R"({"keys":[{"t":1,"key":0,"down":true}]})", "invalid type: integer `0`, expected a string at line 1 column 23"},
        {R"({"moves":[{"t":1,"t":2}]})", "duplicate field `t` at line 1 column 20"},
        {R"({"moves":[],"moves":[]})", "duplicate field `moves` at line 1 column 19"},
        {R"({"moves":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
        {R"({"moves":null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"bounds":{"x":0,"y":0,"width":1}})", "missing field `height` at line 1 column 33"},
        {R"({"bounds":null})", "invalid type: null, expected struct Rect at line 1 column 14"},
        {R"([{"x":0,"y":0,"width":1,"height":1},[],[],[],[],[]])", "trailing characters at line 1 column 49"},
        {"5", "invalid type: integer `5`, expected struct InputLog at line 1 column 1"},
        {R"({"moves":[[1,2,3]] )", "EOF while parsing an object at line 1 column 19"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.message) << c.text;
}
