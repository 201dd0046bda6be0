// A value behind its own lock.
#pragma once

#include <mutex>
#include <utility>

namespace kv {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}

    // Runs fn with the value while holding the lock; returns fn's result.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mu_);
        return std::forward<F>(fn)(value_);
    }
    template <class F>
    decltype(auto) with(F&& fn) const {
        std::lock_guard lock(mu_);
        return std::forward<F>(fn)(value_);
    }
    // Replaces the value and returns the old one.
    T exchange(T v) {
        std::lock_guard lock(mu_);
        return std::exchange(value_, std::move(v));
    }
    T copy() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

}  // namespace kv
