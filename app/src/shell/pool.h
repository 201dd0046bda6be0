// The asynchronous run time: a fixed set of task workers plus a pool of
// blocking threads for long jobs (proxy builds, levelling, transcription,
// downloads). A task that waits for a blocking job does not hold a worker.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "common/result.h"

namespace kv::shell {

// Starts fn as a task on a worker thread. Never blocks. fn must not throw; a
// throwing task is logged and dropped.
void spawn_task(std::function<void()> fn);

// Runs job on a blocking-pool thread (growing as needed) and waits for its
// result. When the job throws, the answer is an error whose text describes the
// failure ("task panicked: ..."). Callable from any thread but the main one.
template <class T>
Result<T> run_blocking(std::function<Result<T>()> job);

namespace detail {
void submit_blocking(std::function<void()> fn);
std::string describe_exception(std::exception_ptr e);
}  // namespace detail

template <class T>
Result<T> run_blocking(std::function<Result<T>()> job) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto fut = promise->get_future();
    detail::submit_blocking([promise, job = std::move(job)]() mutable {
        try {
            promise->set_value(job());
        } catch (...) {
            promise->set_value(fail(detail::describe_exception(std::current_exception())));
        }
    });
    return fut.get();
}

}  // namespace kv::shell
