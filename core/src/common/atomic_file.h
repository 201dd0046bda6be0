// Writing a file so that readers never see it half-written: the bytes go to a
// temporary sibling, are flushed to disk and renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kv {

// On failure the target is unchanged and the error text is the system's
// message ("... (os error N)").
Outcome write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A fresh temporary sibling name for `target`: "<name><marker><pid>-<n>",
// with the marker ".tmp-" unless another is named.
std::filesystem::path temp_sibling(const std::filesystem::path& target, std::string_view marker = ".tmp-");

// Removes the temporary siblings of `target` that a writer killed before its
// rename left behind: those of processes that no longer run. Those of this
// process and of running ones may still be written and stay. Failures are
// ignored.
void remove_stale_temp_siblings(const std::filesystem::path& target);

// The same for every name in `folder`: removes each "<name><marker><pid>-<n>"
// of a process that no longer runs. For a marker that only this program uses.
void remove_stale_temps(const std::filesystem::path& folder, std::string_view marker);

}  // namespace kv
