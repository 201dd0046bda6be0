#include "input/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kv {
namespace {

TEST(TimeSeeker, AnswersLikeTheBinarySearch)
{
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> v(0, 400);
    auto id = [](double d) { return d; };
    for (bool ordered : {true, false}) {
        std::vector<double> list(300);
        for (double& d : list)
            d = v(rng);
        if (ordered)
            std::sort(list.begin(), list.end());
        input::TimeSeeker seeker(std::span<const double>(list), id);
        // Runs forward, jumps back, and single far jumps.
        double t = -5;
        for (int i = 0; i < 5000; ++i) {
            int r = static_cast<int>(rng() % 10);
            t = r < 7 ? t + v(rng) % 7 : r < 9 ? t - v(rng) % 50 : v(rng) * 1.1 - 10;
            ASSERT_EQ(seeker.count_at_or_before(t), input::count_at_or_before(std::span<const double>(list), t, id))
                << ordered << " " << t;
        }
    }
    std::vector<double> empty;
    input::TimeSeeker none(std::span<const double>(empty), id);
    EXPECT_EQ(none.count_at_or_before(3), 0u);
}

}  // namespace
}  // namespace kv
