// The asset protocol: local media files of an open project, served to the
// pages under asset://localhost/<percent-encoded absolute path>.
#pragma once

#include <string>
#include <string_view>

#include "shell/http.h"

namespace kv::shell {

// True when `path`, after resolving "..", "." and symbolic links, names an entry
// lying directly inside a folder whose name ends in ".kestrelvane".
bool asset_path_in_scope(const std::string& path);

// Serves one asset request. `url_path` is the request URI's path (after the
// host); `range` the Range header or empty. 403 outside the scope, 404 for a
// missing file, 206 for byte ranges (single or multipart; a multipart answer
// is streamed from the file, never built in memory), 416 when no range can be
// satisfied, or for more than 16 ranges or ranges that add up to more than
// the file.
HttpResponse serve_asset(std::string_view url_path, std::string_view range);

}  // namespace kv::shell
