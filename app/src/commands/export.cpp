#include "commands/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/page_paths.h"
#include "common/os_error.h"
#include "state/app_state.h"

namespace kv::cmd {

std::optional<std::uint64_t> parse_position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Answer export_begin(Call& call) {
    std::string path = call.path("path");
    if (!page_may_write_export(path)) return fail(outside_projects_text(path));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    app_state().export_file.with([&](std::optional<OpenFile>& slot) { slot.emplace(fd, ""); });
    return answer_null();
}

Answer export_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto header = call.headers().find("x-position");
    if (header == call.headers().end()) return fail("missing position");
    auto position = parse_position(header->second);
    if (!position) return fail("missing position");
    if (*position > static_cast<std::uint64_t>(INT64_MAX)) return fail(os_error_text(EINVAL));
    const std::string& body = call.body();
    return app_state().export_file.with([&](std::optional<OpenFile>& slot) -> Answer {
        if (!slot) return answer_null();
        off_t at = static_cast<off_t>(*position);
        size_t done = 0;
        while (done < body.size()) {
            ssize_t n = ::pwrite(slot->fd, body.data() + done, body.size() - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error_text(errno));
            if (n == 0) return fail("failed to write whole buffer");
            done += static_cast<size_t>(n);
        }
        return answer_null();
    });
}

Answer export_end(Call&) {
    app_state().export_file.with([](std::optional<OpenFile>& slot) { slot.reset(); });
    return answer_null();
}

}  // namespace kv::cmd
