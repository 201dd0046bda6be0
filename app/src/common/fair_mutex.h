// A mutex that hands the lock over in the order in which threads ask for it,
// so that a thread taking it again and again (the encoder, frame after frame)
// cannot keep the others (the capture pump, the start and the stop of a take)
// waiting. BasicLockable: use it with std::lock_guard, std::unique_lock and
// std::condition_variable_any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kv {

class FairMutex {
public:
    void lock()
    {
        std::unique_lock l(mu_);
        const std::uint64_t ticket = next_++;
        turn_.wait(l, [&] { return serving_ == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard l(mu_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;     // the next ticket handed out
    std::uint64_t serving_ = 0;  // the ticket that holds the lock
};

}  // namespace kv
