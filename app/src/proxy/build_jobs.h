// Proxy build jobs: decide whether a project's preview proxies must be built,
// build them with sizes suited to the recording's length, write proxy.json,
// and report progress. At most one build runs per project folder: a folder is
// claimed in the process-wide build table before its build starts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "proxy/proxy_meta.h"

#include "fs/project_dir.h"

namespace kv::proxy {

// Sends the event "proxy-progress" with a bare number (0..1) to the pages.
// May be called from any thread; failures are the caller's to ignore.
using EmitProgressFn = std::function<void(double fraction)>;

// The build table: folder identity -> fraction of its running build. Every
// spelling of one folder (and the folder after a rename) is one entry; claims
// are made and given back by identity, taken from the folder once opened.
// Each call takes the table lock for one lookup or change.
bool begin_proxy_build(const fs::FolderId& folder);  // false when already claimed
void end_proxy_build(const fs::FolderId& folder);
std::optional<double> proxy_build_progress(const fs::FolderId& folder);

struct ProxySizes {
    std::uint32_t screen_width;
    std::uint8_t screen_quality;
    std::uint32_t camera_width;
    std::uint8_t camera_quality;
    bool operator==(const ProxySizes&) const = default;
};
// Up to 240 s: 1280/62 and 480/60; up to 480 s: 1120/56 and 440/54; longer:
// 960/50 and 400/50.
ProxySizes proxy_sizes_for(double duration_ms);

// Reuses the folder's proxies when proxy.json (version 5) is at least as new
// as the recordings and the screen pair is there and belongs together (see
// proxy_files.h); builds them otherwise and
// writes proxy.json. Emits progress while building (screen 0..0.7 and camera
// 0.7..1 with a camera, screen 0..1 without; 1.0 once more at the end), in
// steps of at least 0.01. An empty camera name counts as none. Does not claim
// the folder: callers do. Blocking.
Result<ProxyMeta> build_proxies(const EmitProgressFn& emit, const std::string& folder,
                                const std::string& screen,
                                const std::optional<std::string>& camera);
// The same in a folder already open; `folder` names it in messages.
Result<ProxyMeta> build_proxies(const EmitProgressFn& emit, const fs::ProjectDir& dir,
                                const std::string& folder, const std::string& screen,
                                const std::optional<std::string>& camera);

// The body of the ensure_proxy command: opens the folder, waits (relaying the
// running build's progress every 120 ms) until it can claim it, builds or
// reuses, and gives the claim back. Answers proxy.json's text or the error.
Result<std::string> ensure_proxy_job(const EmitProgressFn& emit, const std::string& dir,
                                     const std::string& screen,
                                     const std::optional<std::string>& camera);

// A build claimed by the caller: the folder, open, and its table entry.
struct ProxyClaim {
    fs::ProjectDir dir;
    fs::FolderId id;
};

// Opens `folder` and claims it for a build; nullopt when it cannot be opened
// or a build of it runs already.
std::optional<ProxyClaim> claim_proxy_build(const std::string& folder);

// The body of the thread started after a recording, with the claim the
// caller made (claim_proxy_build): builds the proxies, releases the claim,
// then levels the microphone track when there is one. Both steps follow the
// folder when the project is renamed meanwhile.
void run_proxy_background_build(EmitProgressFn emit, ProxyClaim claim, std::string screen,
                                std::optional<std::string> camera,
                                std::optional<std::string> mic);

}  // namespace kv::proxy
