// Page commands: the call being served, its argument readers and answers, and
// the table that names every command with its body and execution mode.
//
// A body reads its named arguments first, in declared order, through Call; the
// first argument that fails ends the call with
//   "invalid args `{key}` for command `{name}`: {message}"
// and the body does not go on. Then it does its work and returns an Answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/result.h"
#include "project/json.h"
#include "shell/app.h"

namespace kv::cmd {

// Compact JSON text of the answer, or the error text.
using Answer = Result<std::string>;

inline Answer answer_null() { return std::string("null"); }
Answer answer_text(std::string_view text);
Answer answer_f64(double v);
Answer answer_bool(bool v);
inline Answer answer_json(std::string json) { return json; }

// Thrown by the argument readers; carries the wrapped text.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Call {
public:
    explicit Call(shell::Invocation& inv) : inv_(inv) {}

    const std::string& name() const { return inv_.command; }
    const std::string& window_label() const { return inv_.window_label; }

    // Named arguments. Required kinds throw ArgError when absent.
    std::string text(std::string_view key);
    double f64(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<std::string> opt_text(std::string_view key);
    std::optional<double> opt_f64(std::string_view key);
    std::optional<std::uint32_t> opt_u32(std::string_view key);
    std::optional<bool> opt_bool(std::string_view key);
    json::Value any(std::string_view key);
    // A text that names a file or folder (or a piece of one). A NUL character
    // is refused: the system would take only the text before it.
    std::string path(std::string_view key);
    std::optional<std::string> opt_path(std::string_view key);

    // A record read by its value reader (a function json::Value -> Result<T>).
    template <class Reader>
    auto record(std::string_view key, Reader reader) -> std::remove_cvref_t<decltype(*reader(json::Value()))> {
        const json::Value& v = lookup(key);
        auto r = reader(v);
        if (!r) throw wrap(key, r.error());
        return std::move(r.value());
    }

    // The whole request, for the raw-body commands.
    bool raw() const { return inv_.raw(); }
    const std::string& body() const;  // empty for a JSON payload
    const shell::Headers& headers() const { return inv_.headers; }

    ArgError wrap(std::string_view key, std::string_view message) const;

private:
    const json::Value& lookup(std::string_view key);             // required
    const json::Value* lookup_optional(std::string_view key);    // null or absent -> nullptr

    shell::Invocation& inv_;
};

enum class Mode {
    InCall,    // inside the page call, on the main thread
    Task,      // on the asynchronous run time
    Blocking,  // a long job: runs on the blocking-task pool, holding no task worker
};

struct CommandDef {
    std::string_view name;
    Mode mode;
    Answer (*run)(Call&);
};

// Every command with a body, sorted by name.
std::span<const CommandDef> command_table();

// The shell's invoke handler: false when the name is not in the table.
bool dispatch_invoke(shell::Invocation& inv);

// Runs one command in its mode and answers the call: in the call, or later from
// a task or a blocking job. `def` must outlive the call.
void run_command(const CommandDef& def, shell::Invocation& inv);

}  // namespace kv::cmd
