#include "shell/mainloop.h"

#include <glib.h>

#include <exception>
#include <future>
#include <thread>

namespace kv::shell {
namespace {

std::thread::id g_main_id;
bool g_main_marked = false;

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() {
    g_main_id = std::this_thread::get_id();
    g_main_marked = true;
}

bool is_main_thread() { return g_main_marked && std::this_thread::get_id() == g_main_id; }

void post_to_main(std::function<void()> fn) {
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(fn)), free_posted);
}

void run_on_main(std::function<void()> fn) {
    if (is_main_thread() || !g_main_marked) {
        fn();
        return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    post_to_main([&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    fut.get();
}

}  // namespace kv::shell
