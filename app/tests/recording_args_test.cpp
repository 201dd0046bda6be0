#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/recording_args.h"
#include "meter/level_meter.h"

using namespace kv;
using namespace kv::commands;

namespace {
Result<StartArgs> read(const char* text)
{
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return read_start_args(*v);
}
}  // namespace

TEST(StartArgs, Reading)
{
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"mode":"display","systemAudio":true,"microphone":false})", nullptr},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":30,"extra":[1,{}]})", nullptr},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":30.0})",
         "invalid type: floating point `30.0`, expected u32"},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        // Only the frame rates the recorder offers.
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":0})",
         "invalid value: integer `0`, expected a frame rate from 10 to 120"},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":9})",
         "invalid value: integer `9`, expected a frame rate from 10 to 120"},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":10})", nullptr},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":120})", nullptr},
        {R"({"mode":"display","systemAudio":true,"microphone":false,"fps":121})",
         "invalid value: integer `121`, expected a frame rate from 10 to 120"},
        {R"(["display",null,null,null,true,false,null,500,null])",
         "invalid value: integer `500`, expected a frame rate from 10 to 120"},
        {R"({"systemAudio":true,"microphone":false})", "missing field `mode`"},
        {R"({"mode":"display","microphone":false})", "missing field `systemAudio`"},
        {R"({"mode":"display","systemAudio":1,"microphone":false})", "invalid type: integer `1`, expected a boolean"},
        {R"(["display",null,null,null,true,false,null,60])", "invalid length 8, expected struct StartArgs with 9 elements"},
        {R"(["display",null,null,null,true,false,null,60,null,1])", "invalid length 10, expected fewer elements in array"},
        {R"("display")", "invalid type: string \"display\", expected struct StartArgs"},
        {R"({"mode":"area","systemAudio":false,"microphone":false,"area":[1,2,3]})",
         "invalid length 3, expected struct AreaRect with 4 elements"},
        {R"({"mode":"area","systemAudio":false,"microphone":false,"area":{"x":1,"y":2,"width":3}})",
         "missing field `height`"},
        {R"({"mode":"area","systemAudio":false,"microphone":false,"area":true})",
         "invalid type: boolean `true`, expected struct AreaRect"},
    };
    for (const auto& c : cases) {
        auto r = read(c.json);
        if (c.error)
            EXPECT_EQ(r.ok() ? std::string("<accepted>") : r.error(), c.error) << c.json;
        else
            EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    }
}

TEST(StartArgs, Values)
{
    auto a = read(R"({"mode":"area","systemAudio":true,"microphone":false,"area":[10,20,300,200],"fps":null})");
    ASSERT_TRUE(a.ok());
    auto b = read(R"({"mode":"area","systemAudio":true,"microphone":false,"area":{"x":10,"y":20,"width":300,"height":200}})");
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(a->area && b->area);
    EXPECT_EQ(a->area->x, b->area->x);
    EXPECT_EQ(a->area->height, 200);
    EXPECT_FALSE(a->fps);
    auto c = read(R"(["window",1,77,null,false,false,"mic",30,1920])");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->mode, "window");
    EXPECT_EQ(*c->windowId, 77u);
    EXPECT_EQ(*c->maxLongSide, 1920u);
    EXPECT_EQ(*c->microphoneId, "mic");
    auto d = read(R"({"mode":"display","systemAudio":true,"microphone":false,"area":null})");
    EXPECT_FALSE(d->area);
}

TEST(RecordingStarted, Writing)
{
    EXPECT_EQ(write_recording_started("/p/Recording 1.kestrelvane", 1741334702000.0),
              R"({"dir":"/p/Recording 1.kestrelvane","startedUnixMs":1741334702000.0})");
    EXPECT_EQ(write_recording_started("a\"b", 1.5), R"({"dir":"a\"b","startedUnixMs":1.5})");
    EXPECT_EQ(write_recording_started("d", 2.0, std::string("no \"microphone\"")),
              R"({"dir":"d","startedUnixMs":2.0,"micError":"no \"microphone\""})");
}

TEST(LevelMeter, Payload)
{
    EXPECT_EQ(meter::level_payload(0.0f), "0.0");
    EXPECT_EQ(meter::level_payload(0.25f), "0.25");
    EXPECT_EQ(meter::level_payload(32767.0f / 32768.0f), "0.9999695");
    EXPECT_EQ(meter::level_payload(1.0f), "1.0");
    EXPECT_EQ(meter::level_payload(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(meter::level_payload(std::nanf("")), "null");
}
