#include "common/clock.h"

#include <ctime>

namespace kv {

std::int64_t mono_now_100ns()
{
    return instant_to_100ns(std::chrono::steady_clock::now());
}

double unix_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0)
        return 0.0;
    std::int64_t ticks = std::int64_t(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
    std::int64_t s = ticks / 10'000'000, r = ticks % 10'000'000;
    return (double(s) + double(r) * 100.0 / 1e9) * 1000.0;
}

}  // namespace kv
