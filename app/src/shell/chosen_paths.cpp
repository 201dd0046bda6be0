#include "shell/chosen_paths.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

namespace kv::shell {
namespace {

constexpr std::size_t kDialogs = 3;

std::mutex g_mu;
std::map<std::string, unsigned> g_paths;  // normal form -> bit set of ChosenIn
std::deque<std::string> g_order[kDialogs];  // each dialog's picks, oldest first

unsigned bit(ChosenIn dialog) { return 1u << static_cast<unsigned>(dialog); }

std::string normal(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    return ec ? std::filesystem::path(p).lexically_normal().string() : c.string();
}

}  // namespace

void remember_chosen_path(const std::string& path, ChosenIn dialog) {
    std::string n = normal(path);
    std::lock_guard lock(g_mu);
    std::deque<std::string>& order = g_order[static_cast<std::size_t>(dialog)];
    if (auto it = std::find(order.begin(), order.end(), n); it != order.end()) order.erase(it);
    order.push_back(n);
    g_paths[n] |= bit(dialog);
    if (order.size() <= kChosenPerDialog) return;
    auto oldest = g_paths.find(order.front());
    order.pop_front();
    oldest->second &= ~bit(dialog);
    if (!oldest->second) g_paths.erase(oldest);
}

bool user_chose_path_in(const std::string& path, ChosenIn dialog) {
    std::string n = normal(path);
    std::lock_guard lock(g_mu);
    auto it = g_paths.find(n);
    return it != g_paths.end() && (it->second & bit(dialog));
}

}  // namespace kv::shell
