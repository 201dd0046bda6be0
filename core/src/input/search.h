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

template <class T, class TimeOf>
bool is_time_ordered(std::span<const T> list, TimeOf time_of)
{
    for (std::size_t i = 1; i < list.size(); ++i)
        if (time_of(list[i]) < time_of(list[i - 1]))
            return false;
    return true;
}

// count_at_or_before for a run of nearby times, as the frames of a track ask:
// on an ordered list it searches outward from the previous answer (a few
// steps instead of a search over the whole list); on an unordered one it is
// the plain search. The answers are those of count_at_or_before.
template <class T, class TimeOf>
class TimeSeeker {
public:
    TimeSeeker(std::span<const T> list, TimeOf time_of)
        : list_(list), time_of_(time_of), ordered_(is_time_ordered(list, time_of))
    {
    }

    std::size_t count_at_or_before(double t)
    {
        if (!ordered_)
            return input::count_at_or_before(list_, t, time_of_);
        const std::size_t n = list_.size();
        // The answer p is the first index whose time is after t.
        std::size_t lo, hi;  // p lies in [lo, hi]
        if (hint_ < n && time_of_(list_[hint_]) <= t) {
            lo = hint_ + 1;
            std::size_t step = 1;
            hi = lo;
            while (hi < n && time_of_(list_[hi]) <= t) {
                lo = hi + 1;
                hi = lo + step - 1 < n ? lo + step - 1 : n;
                step *= 2;
            }
        } else {
            hi = hint_ < n ? hint_ : n;
            std::size_t step = 1;
            lo = hi;
            while (lo > 0 && !(time_of_(list_[lo - 1]) <= t)) {
                hi = lo - 1;
                lo = hi >= step ? hi - step : 0;
                step *= 2;
            }
        }
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (time_of_(list_[mid]) <= t)
                lo = mid + 1;
            else
                hi = mid;
        }
        hint_ = lo;
        return lo;
    }

private:
    std::span<const T> list_;
    TimeOf time_of_;
    bool ordered_;
    std::size_t hint_ = 0;
};

}  // namespace kv::input
