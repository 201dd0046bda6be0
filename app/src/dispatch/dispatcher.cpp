#include <algorithm>
#include <memory>

#include "dispatch/command.h"
#include "shell/pool.h"

namespace kv::cmd {

Answer answer_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

Answer answer_f64(double v) {
    std::string out;
    json::append_double(out, v);
    return out;
}

Answer answer_bool(bool v) { return std::string(v ? "true" : "false"); }

// ---- arguments --------------------------------------------------------------------

ArgError Call::wrap(std::string_view key, std::string_view message) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(inv_.command).append("`: ").append(message);
    return ArgError(text);
}

const std::string& Call::body() const {
    static const std::string empty;
    return inv_.raw() ? std::get<1>(inv_.payload) : empty;
}

const json::Value* Call::lookup_optional(std::string_view key) {
    if (inv_.raw())
        throw wrap(key, "command " + inv_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
    const json::Value& payload = std::get<0>(inv_.payload);
    const json::Value* v = payload.find(key);
    return v && !v->is_null() ? v : nullptr;
}

const json::Value& Call::lookup(std::string_view key) {
    if (inv_.raw())
        throw wrap(key, "command " + inv_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
    const json::Value* v = std::get<0>(inv_.payload).find(key);
    if (!v) throw wrap(key, "command " + inv_.command + " missing required key " + std::string(key));
    return *v;
}

std::string Call::text(std::string_view key) { return record(key, json::read_string); }
double Call::f64(std::string_view key) { return record(key, json::read_f64); }
bool Call::boolean(std::string_view key) { return record(key, json::read_bool); }

std::optional<std::string> Call::opt_text(std::string_view key) {
    const json::Value* v = lookup_optional(key);
    if (!v) return std::nullopt;
    auto r = json::read_string(*v);
    if (!r) throw wrap(key, r.error());
    return std::move(r.value());
}

std::optional<double> Call::opt_f64(std::string_view key) {
    const json::Value* v = lookup_optional(key);
    if (!v) return std::nullopt;
    auto r = json::read_f64(*v);
    if (!r) throw wrap(key, r.error());
    return *r;
}

std::optional<std::uint32_t> Call::opt_u32(std::string_view key) {
    const json::Value* v = lookup_optional(key);
    if (!v) return std::nullopt;
    auto r = json::read_u32(*v);
    if (!r) throw wrap(key, r.error());
    return *r;
}

std::optional<bool> Call::opt_bool(std::string_view key) {
    const json::Value* v = lookup_optional(key);
    if (!v) return std::nullopt;
    auto r = json::read_bool(*v);
    if (!r) throw wrap(key, r.error());
    return *r;
}

json::Value Call::any(std::string_view key) { return lookup(key); }

namespace {
constexpr std::string_view kNulInPath = "the path contains a NUL character";
}

std::string Call::path(std::string_view key) {
    std::string p = text(key);
    if (p.find('\0') != std::string::npos) throw wrap(key, kNulInPath);
    return p;
}

std::optional<std::string> Call::opt_path(std::string_view key) {
    std::optional<std::string> p = opt_text(key);
    if (p && p->find('\0') != std::string::npos) throw wrap(key, kNulInPath);
    return p;
}

// ---- running ------------------------------------------------------------------------

namespace {

void send(shell::Reply& reply, Answer a) {
    if (a)
        reply.ok(std::move(a.value()));
    else
        reply.err(a.error());
}

Answer run_body(const CommandDef& def, Call& call) {
    try {
        return def.run(call);
    } catch (const ArgError& e) {
        return fail(e.what());
    }
}

}  // namespace

bool dispatch_invoke(shell::Invocation& inv) {
    auto table = command_table();
    auto it = std::lower_bound(table.begin(), table.end(), std::string_view(inv.command),
                               [](const CommandDef& d, std::string_view n) { return d.name < n; });
    if (it == table.end() || it->name != inv.command) return false;
    run_command(*it, inv);
    return true;
}

void run_command(const CommandDef& def, shell::Invocation& inv) {
    if (def.mode == Mode::InCall) {
        Call call(inv);
        Answer a = [&]() -> Answer {
            try {
                return run_body(def, call);
            } catch (...) {
                return fail(shell::detail::describe_exception(std::current_exception()));
            }
        }();
        if (!inv.reply.answered()) send(inv.reply, std::move(a));
        return;
    }

    // A task reads its arguments and runs its body on a worker. A command with a
    // long job runs wholly on a blocking thread and answers from there when the
    // job completes, so no worker is held while it runs.
    auto owned = std::make_shared<shell::Invocation>(std::move(inv));
    auto job = [owned, &def] {
        Call call(*owned);
        Answer a = fail("");
        try {
            a = run_body(def, call);
        } catch (...) {
            a = fail(shell::detail::describe_exception(std::current_exception()));
        }
        send(owned->reply, std::move(a));
    };
    if (def.mode == Mode::Blocking)
        shell::spawn_blocking(std::move(job));
    else
        shell::spawn_task(std::move(job));
}

}  // namespace kv::cmd
