// Which of the shell's own commands ("plugin:<area>|<command>") the pages may
// call. The grant covers every window label; the program's own commands are
// not part of it and reach the dispatcher from every local page.
#pragma once

#include <span>
#include <string_view>

namespace kv::shell {

// The resolved grant, sorted.
std::span<const std::string_view> granted_commands();

// True when `command` is a shell command ("plugin:" prefix) in the grant.
bool shell_command_granted(std::string_view command);

// The opener's URL scope: mailto:, tel:, http:// and https:// addresses.
bool opener_url_allowed(std::string_view url);

}  // namespace kv::shell
