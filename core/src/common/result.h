// A value or an error text. Error texts reach the pages unchanged, so they are
// plain user-facing messages, not codes.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kv {

struct Err {
    std::string message;
};

inline Err fail(std::string message) { return Err{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    const std::string& error() const { return std::get<1>(v_).message; }
    Err take_error() && { return std::move(std::get<1>(v_)); }

private:
    std::variant<T, Err> v_;
};

// Result of an operation that yields nothing on success. (Not named "Status":
// Xlib defines that name as a macro.)
struct Unit {};
using Outcome = Result<Unit>;
inline Outcome ok() { return Unit{}; }

}  // namespace kv
