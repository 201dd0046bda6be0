#include "shell/chosen_paths.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace kv::shell {
namespace {

std::mutex g_mu;
std::map<std::string, unsigned> g_paths;  // normal form -> bit set of ChosenIn

unsigned bit(ChosenIn dialog) { return 1u << static_cast<unsigned>(dialog); }

std::string normal(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    return ec ? std::filesystem::path(p).lexically_normal().string() : c.string();
}

}  // namespace

void remember_chosen_path(const std::string& path, ChosenIn dialog) {
    std::lock_guard lock(g_mu);
    g_paths[normal(path)] |= bit(dialog);
}

bool user_chose_path(const std::string& path, bool inside_folder) {
    std::string n = normal(path);
    std::lock_guard lock(g_mu);
    if (g_paths.count(n)) return true;
    return inside_folder && g_paths.count(std::filesystem::path(n).parent_path().string());
}

bool user_chose_path_in(const std::string& path, ChosenIn dialog) {
    std::string n = normal(path);
    std::lock_guard lock(g_mu);
    auto it = g_paths.find(n);
    return it != g_paths.end() && (it->second & bit(dialog));
}

}  // namespace kv::shell
