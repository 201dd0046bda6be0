#include "common/thread_name.h"

#include <pthread.h>

namespace kv {

std::string os_thread_name(std::string_view full)
{
    return std::string(full.substr(0, 15));
}

void set_thread_name(std::string_view full)
{
    pthread_setname_np(pthread_self(), os_thread_name(full).c_str());
}

}  // namespace kv
