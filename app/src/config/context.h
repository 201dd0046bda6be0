// The application context: identity, icons and the embedded pages' table,
// built once before the shell starts.
#pragma once

#include "shell/app.h"

namespace kv::config {

// Builds the context. Loads the embedded icon images; without them the context
// has no default icon (a warning is written) and set-up later fails with
// "no icon".
shell::AppContext build_app_context();

}  // namespace kv::config
