// Physical reference for page-call throughput: memcpy of 4 MiB buffers.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    const size_t size = 4u << 20;
    std::vector<char> a(size, 1), b(size);
    const int rounds = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        a[i % size] = static_cast<char>(i);
        std::memcpy(b.data(), a.data(), size);
        asm volatile("" : : "r"(b.data()) : "memory");
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.1f\n", rounds * (size / 1048576.0) / s);
    return 0;
}
