// The system-audio level meter: the thread "kestrelvane-meter" opens its own
// capture of the default output and every 60 ms reports the peak level of
// what played since the last report.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace kv::meter {

// The event payload of a level: the shortest form of the 32-bit float with a
// decimal point ("0.0", "0.25", "0.9999695"), null when not finite.
std::string level_payload(float level);

// Sends one "system-level" payload to the pages.
using LevelSink = std::function<void(const std::string& payload)>;

// Starts the meter thread and waits until its capture is open (at most the
// capture's own time limit). Fails with the capture's error text or the
// thread's start error; no thread remains then. The thread ends within one
// pass after `stop` is set.
Outcome start_level_meter(LevelSink sink, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace kv::meter
