#include "windows/capture_exclusion.h"

#include <map>
#include <mutex>

namespace kv::win {
namespace {

std::mutex g_mu;
std::map<std::string, std::uint64_t> g_excluded;  // label -> X window id; guarded by g_mu

}  // namespace

void exclude_from_capture(const std::string& label, std::uint64_t xid) {
    std::lock_guard lock(g_mu);
    g_excluded[label] = xid;
}

void forget_capture_exclusion(const std::string& label) {
    std::lock_guard lock(g_mu);
    g_excluded.erase(label);
}

std::vector<std::uint64_t> capture_excluded_xids() {
    std::lock_guard lock(g_mu);
    std::vector<std::uint64_t> out;
    for (auto& [label, xid] : g_excluded) out.push_back(xid);
    return out;
}

}  // namespace kv::win
