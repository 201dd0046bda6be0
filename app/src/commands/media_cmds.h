// The long media jobs of the pages: preview proxies and the levelled
// microphone copy. Both run on the blocking-task pool.
#pragma once

#include "dispatch/command.h"
#include "proxy/build_jobs.h"

namespace kv::cmd {

Answer ensure_proxy(Call& call);
Answer level_mic(Call& call);

// audio_levels {dir, file}: the 50 ms window levels of a file of a project
// folder: {rate, channels, peak, first: [RMS of channel 0 per window],
// folded: [RMS of the folded channels per window], or null when the file has
// one channel (they are then `first`)}.
Answer audio_levels(Call& call);

// Sends "proxy-progress" to every page.
proxy::EmitProgressFn proxy_progress_to_pages();

// After a recording whose project.json is written: claims the folder and
// starts the background thread that builds its proxies and then levels its
// microphone track. Nothing starts when a build of the folder is claimed
// already or the document cannot be read. Returns at once.
void start_proxy_background_build(const std::string& dir);

}  // namespace kv::cmd
