// The long media jobs of the pages: preview proxies and the levelled
// microphone copy. Both run on the blocking-task pool.
#pragma once

#include "dispatch/command.h"
#include "proxy/build_jobs.h"

namespace kv::cmd {

Answer ensure_proxy(Call& call);
Answer level_mic(Call& call);

// Sends "proxy-progress" to every page; for the build after a recording too.
proxy::EmitProgressFn proxy_progress_to_pages();

}  // namespace kv::cmd
