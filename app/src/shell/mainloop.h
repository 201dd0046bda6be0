// The shell's main thread: the thread that runs the GTK event loop. Only it
// touches GTK and WebKit. Other threads hand it work here.
#pragma once

#include <functional>

namespace kv::shell {

// Marks the calling thread as the main thread. Called once by App::run.
void mark_main_thread();
bool is_main_thread();

// Runs fn on the main thread and waits for it. On the main thread itself fn runs
// at once, so work asked for from inside a main-thread call never deadlocks.
// Exceptions thrown by fn are rethrown in the caller.
void run_on_main(std::function<void()> fn);

// Queues fn to run on the main thread and returns at once.
void post_to_main(std::function<void()> fn);

}  // namespace kv::shell
