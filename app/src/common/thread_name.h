// Names the calling thread. Our threads are named "kestrelvane-<role>"; Linux
// keeps at most 15 bytes of a thread name, so the name is cut to that length
// ("kestrelvane-capture-pump" shows as "kestrelvane-cap").
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The name as the system keeps it: the first 15 bytes.
std::string os_thread_name(std::string_view full);

// Sets the calling thread's name (cut to 15 bytes). Failures are ignored.
void set_thread_name(std::string_view full);

}  // namespace kv
