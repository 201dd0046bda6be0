// The asynchronous run time: a fixed set of task workers plus a pool of
// blocking threads for long jobs (proxy builds, levelling, transcription,
// downloads). A long job runs on a blocking thread and answers from there, so
// no worker waits for it: window commands and other tasks keep their workers
// however many long jobs run.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace kv::shell {

// Starts fn as a task on a worker thread. Never blocks. fn must not throw; a
// throwing task is logged and dropped.
void spawn_task(std::function<void()> fn);

// Starts fn on a blocking-pool thread (the pool grows while none is idle).
// Never blocks. fn must not throw; a throwing job is logged and dropped.
void spawn_blocking(std::function<void()> fn);

// The number of task workers.
std::size_t task_workers();

namespace detail {
// The run time's text for a job that ended by throwing: "task panicked: ...".
std::string describe_exception(std::exception_ptr e);
}  // namespace detail

}  // namespace kv::shell
