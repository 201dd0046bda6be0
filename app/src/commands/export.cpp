#include "commands/export.h"

#include <map>
#include <utility>

#include "commands/page_paths.h"
#include "state/app_state.h"

namespace kv::cmd {
namespace {

using Exports = std::map<std::string, ExportFile>;

}  // namespace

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
    auto file = ExportFile::create(path);
    if (!file) return fail(file.error());
    std::optional<ExportFile> old;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(call.window_label());
        if (it != all.end()) old.emplace(std::move(it->second));
        all.insert_or_assign(call.window_label(), std::move(file.value()));
    });
    return answer_null();  // `old` is removed here, outside the lock
}

Answer export_write(Call& call) {
    if (!call.raw()) return fail("expected raw body");
    auto header = call.headers().find("x-position");
    if (header == call.headers().end()) return fail("missing position");
    auto position = parse_position(header->second);
    if (!position) return fail("missing position");
    return app_state().exports.with([&](Exports& all) -> Answer {
        auto it = all.find(call.window_label());
        if (it == all.end()) return fail("no export in progress");
        if (auto written = it->second.write_at(call.body(), *position); !written) return fail(written.error());
        return answer_null();
    });
}

Answer export_end(Call& call) {
    std::optional<ExportFile> file;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(call.window_label());
        if (it == all.end()) return;
        file.emplace(std::move(it->second));
        all.erase(it);
    });
    if (!file) return answer_null();
    // Syncing a large file can take a while: done outside the lock.
    if (auto done = file->commit(); !done) return fail(done.error());
    return answer_null();
}

Answer export_abort(Call& call) {
    abandon_export(call.window_label());
    return answer_null();
}

void abandon_export(const std::string& window_label) {
    std::optional<ExportFile> file;
    app_state().exports.with([&](Exports& all) {
        auto it = all.find(window_label);
        if (it == all.end()) return;
        file.emplace(std::move(it->second));
        all.erase(it);
    });
}

void abandon_all_exports() {
    Exports gone = app_state().exports.exchange({});
}

}  // namespace kv::cmd
