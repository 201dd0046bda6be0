#include <gtest/gtest.h>

#include <thread>

#include "inputlog/caret_rules.h"

using namespace kv;
using namespace kv::inputlog;
using namespace std::chrono_literals;

TEST(CaretRules, CaretFromCharacterBoxes)
{
    using Box = std::optional<CharBox>;
    struct Case {
        const char* name;
        Box at, before;
        std::optional<CaretRect> want;
    };
    const Case cases[] = {
        {"inside the text: left edge of the character", CharBox{59, 76, 8, 17}, {}, CaretRect{59, 76, 1, 17}},
        {"end of the text, zero-width box", CharBox{91, 76, 0, 17}, {}, CaretRect{91, 76, 1, 17}},
        {"end of the text, no box: right edge of the previous one", {}, CharBox{83, 76, 8, 17},
         CaretRect{91, 76, 1, 17}},
        {"end of the text, empty box", CharBox{0, 0, 0, 0}, CharBox{83, 76, 8, 17}, CaretRect{91, 76, 1, 17}},
        {"failure box of -1s", CharBox{-1, -1, -1, -1}, CharBox{83, 76, 8, 17}, CaretRect{91, 76, 1, 17}},
        {"negative width is no position", CharBox{100, 10, -8, 17}, {}, std::nullopt},
        {"no height is no position", CharBox{100, 10, 8, 0}, {}, std::nullopt},
        {"neither box usable", CharBox{0, 0, 0, 0}, CharBox{5, 5, 4, -1}, std::nullopt},
        {"empty text at offset 0", {}, {}, std::nullopt},
        {"off the left of the screen still counts", CharBox{-40, 300, 7, 15}, {}, CaretRect{-40, 300, 1, 15}},
    };
    for (const auto& c : cases) {
        auto got = caret_from_boxes(c.at, c.before);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->x, c.want->x) << c.name;
        EXPECT_EQ(got->y, c.want->y) << c.name;
        EXPECT_EQ(got->w, c.want->w) << c.name;
        EXPECT_EQ(got->h, c.want->h) << c.name;
    }
}

TEST(CaretMailbox, OneQueryInFlightAndOnlyFreshAnswers)
{
    CaretMailbox box;
    Instant t0 = std::chrono::steady_clock::now();

    // Nothing answered yet: the wait ends at the deadline with none.
    ASSERT_TRUE(box.request());
    EXPECT_FALSE(box.take(std::chrono::steady_clock::now() + 2ms, t0));
    EXPECT_FALSE(box.request());  // the first query is still in flight

    // The late answer arrives and serves the next pass while it is fresh.
    box.publish(CaretRect{10, 20, 1, 15}, t0 + 10ms);
    EXPECT_TRUE(box.request());
    auto c = box.take(std::chrono::steady_clock::now() + 1ms, t0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->x, 10);

    // An answer measured before the freshness limit is not reported.
    EXPECT_FALSE(box.take(std::chrono::steady_clock::now() + 1ms, t0 + 11ms));

    // "No caret" is an answer too.
    box.publish(std::nullopt, t0 + 20ms);
    EXPECT_FALSE(box.take(std::chrono::steady_clock::now(), t0));
}

TEST(CaretMailbox, WaitEndsWhenTheAnswerArrives)
{
    CaretMailbox box;
    ASSERT_TRUE(box.request());
    Instant asked = std::chrono::steady_clock::now();
    std::thread answerer([&] {
        std::this_thread::sleep_for(5ms);
        box.publish(CaretRect{1, 2, 1, 3}, std::chrono::steady_clock::now());
    });
    auto c = box.take(asked + 10s, asked);
    answerer.join();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->h, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}
