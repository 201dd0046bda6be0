// The two clocks of a take. The monotonic clock gives frame capture times
// (100-ns units) and input-event instants alike, so both share one time line;
// the wall clock gives start times in milliseconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kv {

using Instant = std::chrono::steady_clock::time_point;

// CLOCK_MONOTONIC in 100-ns units (the clock of steady_clock).
std::int64_t mono_now_100ns();
// Wall clock in milliseconds since 1970, with the sub-millisecond part down
// to 100 ns; 0 before 1970.
double unix_now_ms();

inline Instant instant_from_100ns(std::int64_t t)
{
    return Instant(std::chrono::nanoseconds(t * 100));
}
inline std::int64_t instant_to_100ns(Instant i)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(i.time_since_epoch()).count() / 100;
}

// Clocks as the capture reads them; tests replace them.
struct Clocks {
    std::function<std::int64_t()> mono_100ns = mono_now_100ns;
    std::function<double()> unix_ms = unix_now_ms;
};

}  // namespace kv
