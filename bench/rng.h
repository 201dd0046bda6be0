// A small deterministic generator (xorshift), so benchmark inputs are the
// same in every run.
#pragma once

#include <cstdint>

namespace kv::bench {

struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace kv::bench
