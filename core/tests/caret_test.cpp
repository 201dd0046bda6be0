#include "input/caret.h"

#include <gtest/gtest.h>

#include "track_fixtures.h"

namespace kv {
namespace {

using project::CaretEvent;
using project::InputLog;
using testing::key;

InputLog log_of(std::vector<CaretEvent> carets, std::vector<project::KeyEvent> keys = {})
{
    InputLog log = testing::log_with_bounds(1000, 1000);
    log.carets = std::move(carets);
    log.keys = std::move(keys);
    return log;
}

TEST(CaretFollow, WideCaretIsNarrowedAndAdvancesWithTheKeys)
{
    InputLog log = log_of({{1000, 100, 50, 300, 20}}, {key(800), key(800)});
    input::caret_follow_targets(log);
    EXPECT_DOUBLE_EQ(log.carets[0].x, 121.2);  // 100 + 6 + 2 × 7.6
    EXPECT_EQ(log.carets[0].w, 2.0);
    EXPECT_EQ(log.carets[0].y, 50.0);
    EXPECT_EQ(log.carets[0].h, 20.0);

    // A second run changes nothing.
    InputLog again = log;
    input::caret_follow_targets(again);
    EXPECT_EQ(again, log);
}

TEST(CaretFollow, NarrowOrTallCaretsAreLeftAlone)
{
    InputLog log = log_of({{0, 10, 10, 30, 20}, {10, 10, 10, 300, 100}, {20, 10, 10, 40, 80}}, {key(5)});
    InputLog before = log;
    input::caret_follow_targets(log);
    EXPECT_EQ(log, before);
}

TEST(CaretFollow, KeyCountFollowsDeleteAndSkipsMovingKeys)
{
    // One caret per key, all with the same wide rectangle (one run); h 20
    // gives a character width of 7.6.
    std::vector<CaretEvent> carets;
    std::vector<project::KeyEvent> keys;
    const char* codes[] = {"0", "0", "51", "123", "51", "51", "51", "36", "48", "53", "117", "76", "9"};
    const int counts[] = {1, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 13; ++i) {
        keys.push_back(key(1000 + 100 * i, codes[i]));
        carets.push_back({1050.0 + 100 * i, 0, 0, 400, 20});
    }
    InputLog log = log_of(carets, keys);
    input::caret_follow_targets(log);
    for (int i = 0; i < 13; ++i)
        EXPECT_DOUBLE_EQ(log.carets[i].x, 6 + 7.6 * counts[i]) << i;
}

TEST(CaretFollow, CaretStopsShortOfTheRightEdgeAndRunsCountTheirOwnKeys)
{
    std::vector<project::KeyEvent> keys;
    for (int i = 0; i < 50; ++i)
        keys.push_back(key(1000 + i));
    InputLog log = log_of({{1100, 0, 0, 100, 10}, {1200, 0, 0, 100, 10}}, keys);
    input::caret_follow_targets(log);
    EXPECT_EQ(log.carets[1].x, 96.0);  // 0 + 100 - 4
    EXPECT_EQ(log.carets[1].w, 2.0);

    // Two runs: the key at 2000 lies within 1500 ms before both and counts
    // for each; the key exactly 1500 ms before the second run counts too.
    log = log_of({{2100, 0, 0, 300, 20}, {3000, 0, 0, 300, 24}}, {key(1500), key(2000)});
    input::caret_follow_targets(log);
    EXPECT_DOUBLE_EQ(log.carets[0].x, 6 + 2 * 7.6);
    EXPECT_DOUBLE_EQ(log.carets[1].x, 6 + 2 * 9.12);
    // Character width has a floor of 6 and a ceiling at 24 px high.
    log = log_of({{100, 0, 0, 300, 5}, {200, 0, 0, 300, 60}}, {key(50)});
    input::caret_follow_targets(log);
    EXPECT_DOUBLE_EQ(log.carets[0].x, 6 + 6);
    EXPECT_DOUBLE_EQ(log.carets[1].x, 6 + 24 * 0.38);
}

TEST(CaretFollow, TargetsInterpolateNearbyCaretsAndReachTwoAndAHalfSeconds)
{
    // Centres (100, 100) at 1000 ms and (300, 500) at 1500 ms.
    InputLog log = log_of({{1000, 99, 99, 2, 2}, {1500, 299, 499, 2, 2}});
    auto p = input::caret_target_at(log, 1250);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x, 0.2);
    EXPECT_DOUBLE_EQ(p->y, 0.3);

    // 800 ms apart: the earlier caret.
    log.carets[1].t = 1800;
    p = input::caret_target_at(log, 1250);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x, 0.1);

    // A lone caret at 5000 ms reaches from 2500 to 7500 ms.
    log = log_of({{5000, 499, 499, 2, 2}});
    for (double t : {2500.0, 4000.0, 5000.0, 7500.0})
        EXPECT_TRUE(input::caret_target_at(log, t)) << t;
    for (double t : {2499.0, 7501.0})
        EXPECT_FALSE(input::caret_target_at(log, t)) << t;

    // Without carets there is never a point.
    log = log_of({});
    EXPECT_FALSE(input::caret_target_at(log, 0));
    EXPECT_FALSE(input::nearest_caret_target(log, 0));
}

TEST(CaretFollow, NearestPrefersTheCaretBefore)
{
    InputLog log = log_of({{1000, 99, 99, 2, 2}, {3000, 299, 299, 2, 2}});
    auto p = input::nearest_caret_target(log, 2900);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->x, 0.1);
}

}  // namespace
}  // namespace kv
