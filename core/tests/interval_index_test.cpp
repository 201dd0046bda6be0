#include "track/interval_index.h"

#include <gtest/gtest.h>

#include <random>

namespace kv {
namespace {

using track::IntervalIndex;
using track::Range;

// The candidates must include every item whose closed range holds x, in
// ascending order.
void expect_covers(const IntervalIndex& index, const std::vector<Range>& ranges, double x)
{
    auto c = index.candidates(x);
    ASSERT_TRUE(std::is_sorted(c.begin(), c.end()));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        bool holds = ranges[i].lo <= x && x <= ranges[i].hi;
        bool listed = std::binary_search(c.begin(), c.end(), static_cast<std::uint32_t>(i));
        if (holds) {
            ASSERT_TRUE(listed) << "item " << i << " at " << x;
        }
    }
}

TEST(IntervalIndex, CandidatesHoldEveryMatchingRange)
{
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> at(0, 200);
    for (std::size_t max_entries : {std::size_t{1} << 24, std::size_t{10}}) {
        std::vector<Range> ranges;
        for (int i = 0; i < 300; ++i) {
            double a = at(rng), b = at(rng);
            ranges.push_back({a, b});  // some are empty (a > b)
        }
        ranges.push_back({NAN, 5});
        IntervalIndex index(ranges, max_entries);
        for (double x = -2; x <= 202; x += 0.5)
            expect_covers(index, ranges, x);
        for (std::uint32_t i : index.candidates(50))
            EXPECT_LE(ranges[i].lo, ranges[i].hi);
    }
}

TEST(IntervalIndex, EndsAreIncludedAndNothingOutside)
{
    std::vector<Range> ranges = {{10, 20}, {20, 30}, {40, 40}};
    IntervalIndex index(ranges);
    EXPECT_EQ(index.candidates(20).size(), 2u);
    EXPECT_EQ(index.candidates(40).size(), 1u);
    EXPECT_TRUE(index.candidates(35).empty());
    EXPECT_TRUE(index.candidates(9.99).empty());
    EXPECT_TRUE(index.candidates(41).empty());
    EXPECT_TRUE(IntervalIndex().candidates(1).empty());
}

}  // namespace
}  // namespace kv
