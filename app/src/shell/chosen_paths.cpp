#include "shell/chosen_paths.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace kv::shell {
namespace {

std::mutex g_mu;
std::set<std::string> g_paths;

std::string normal(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    return ec ? std::filesystem::path(p).lexically_normal().string() : c.string();
}

}  // namespace

void remember_chosen_path(const std::string& path) {
    std::lock_guard lock(g_mu);
    g_paths.insert(normal(path));
}

bool user_chose_path(const std::string& path, bool inside_folder) {
    std::string n = normal(path);
    std::lock_guard lock(g_mu);
    if (g_paths.count(n)) return true;
    return inside_folder && g_paths.count(std::filesystem::path(n).parent_path().string());
}

}  // namespace kv::shell
