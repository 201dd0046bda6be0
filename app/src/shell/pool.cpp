#include "shell/pool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::shell {
namespace {

// A queue served by threads. `max_threads` threads at most; a fixed pool
// starts them all at once, a growing pool starts one when no thread is idle.
class Pool {
public:
    Pool(const char* name, size_t max_threads, bool grow) : name_(name), max_(max_threads), grow_(grow) {}

    void submit(std::function<void()> fn) {
        std::unique_lock lock(mu_);
        queue_.push_back(std::move(fn));
        if (grow_) {
            if (queue_.size() > idle_ && threads_ < max_) start_locked();
        } else {
            while (threads_ < max_) start_locked();
        }
        cv_.notify_one();
    }

private:
    void start_locked() {
        ++threads_;
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        pthread_setname_np(pthread_self(), name_);
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !queue_.empty(); });
            --idle_;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                fn();
            } catch (...) {
                std::fprintf(stderr, "[kestrelvane] %s: %s\n", name_,
                             detail::describe_exception(std::current_exception()).c_str());
            }
            lock.lock();
        }
    }

    const char* name_;
    size_t max_;
    bool grow_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

Pool& task_pool() {
    static Pool* p = new Pool("kestrelvane-task", worker_count(), false);
    return *p;
}

Pool& blocking_pool() {
    static Pool* p = new Pool("kestrelvane-block", 512, true);
    return *p;
}

}  // namespace

void spawn_task(std::function<void()> fn) { task_pool().submit(std::move(fn)); }

void spawn_blocking(std::function<void()> fn) { blocking_pool().submit(std::move(fn)); }

std::size_t task_workers() { return worker_count(); }

namespace detail {

std::string describe_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task panicked: ") + ex.what();
    } catch (...) {
        return "task panicked";
    }
}

}  // namespace detail
}  // namespace kv::shell
