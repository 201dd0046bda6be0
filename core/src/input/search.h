// Binary searches over the time-ordered lists of the input log.
//
// The lists are in non-decreasing time as the logger writes them; every
// search below then gives what a scan from the start would. A hand-edited
// file may be out of order: the answers are then some position in [0, n],
// never one outside the list.
#pragma once

#include <cstddef>
#include <span>

namespace kv::input {

// The number of leading elements whose time is at or before t (the index of
// the first element whose time is after t).
template <class T, class TimeOf>
std::size_t count_at_or_before(std::span<const T> list, double t, TimeOf time_of)
{
    std::size_t lo = 0, hi = list.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (time_of(list[mid]) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The number of leading elements whose time is before t (the index of the
// first element whose time is not earlier than t).
template <class T, class TimeOf>
std::size_t count_before(std::span<const T> list, double t, TimeOf time_of)
{
    std::size_t lo = 0, hi = list.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (time_of(list[mid]) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

inline constexpr auto event_time = [](const auto& e) { return e.t; };

}  // namespace kv::input
