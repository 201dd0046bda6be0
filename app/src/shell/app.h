// Our window shell: GTK3 windows holding WebKitGTK web views, the app origin
// with the embedded pages, page calls, events, custom schemes, the asset
// protocol and the shell's own plug-in commands.
//
// Threads: everything that touches GTK or WebKit runs on the main thread (the
// one that called App::run). The public functions below may be called from any
// thread unless marked "main thread"; they hand their work to the main thread
// and wait for it (see mainloop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "project/json.h"
#include "shell/http.h"

namespace kv::shell {

inline constexpr std::string_view kAppOrigin = "kestrelvane://localhost";
inline constexpr int kRestartCode = 2147483647;

// ---- identity and the application context ----------------------------------

struct Identity {
    std::string product_name = "Kestrelvane";
    std::string package_name = "kestrelvane";
    std::string version = "0.3.0";
    std::string description = "Kestrelvane - screen recorder and editor";
    std::string identifier = "app.kestrelvane";
};

struct Icon {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
    Identity identity;
    std::vector<Icon> icons;                 // default window icon images, small to large
    std::optional<Icon> default_icon;        // the one shown by the tray
};

// ---- page calls ---------------------------------------------------------------

using Headers = std::map<std::string, std::string>;  // names in lower case

// One-shot answer channel of a page call. Callable from any thread. An
// unanswered reply answers "command ended without an answer" when destroyed,
// unless abandon() was called (restart and quit end the process instead).
class Reply {
public:
    using Fn = std::function<void(bool ok, std::string json)>;
    explicit Reply(Fn fn);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    ~Reply();

    void ok(std::string json);          // success with compact JSON text
    void ok_null() { ok("null"); }
    void err(std::string_view text);    // failure carrying the text
    void abandon();
    bool answered() const { return !fn_; }

private:
    Fn fn_;
};

struct Invocation {
    std::string command;
    // Parsed JSON arguments, or the raw body when the page sent bytes.
    std::variant<json::Value, std::string> payload;
    Headers headers;
    std::string window_label;
    Reply reply;

    bool raw() const { return payload.index() == 1; }
};

// Returns false when the command is not the handler's; the shell then answers
// "Command {} not found".
using InvokeHandler = std::function<bool(Invocation&)>;

// ---- windows --------------------------------------------------------------------

struct WindowRecipe {
    std::string label;
    std::string url;  // page path and query at the app origin, e.g. "editor.html?dir=..."
    std::optional<std::string> title;
    double width = 800, height = 600;                   // logical pixels
    std::optional<std::pair<double, double>> min_size;  // logical pixels
    std::optional<std::pair<double, double>> position;  // logical desktop coordinates
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool resizable = true;
    bool shadow = true;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
    bool all_workspaces = false;
    bool center = false;
    bool grant_media = false;  // grant the page's microphone and camera requests at once
    // Where the screen does not composite windows, what the screen shows under
    // the window just before it maps shows where the page is transparent
    // (instead of black). Needs a position.
    bool screen_backdrop = false;
    // Placed by the program alone, out of the window manager's hands (which
    // may move a window to keep it on screen or out of a panel's way); such
    // a window never takes focus and has no frame.
    bool override_redirect = false;
};

struct MonitorInfo {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;  // physical pixels
    double scale = 1.0;
    bool primary = false;
};

enum class WindowEventKind { Destroyed };

struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A window of the shell. Operations marshal to the main thread; on a window
// that is gone they fail with "window not found".
class Window {
public:
    const std::string& label() const { return label_; }

    Outcome show();
    Outcome hide();
    Outcome close();    // request close: the page may hold it back
    Outcome destroy();  // close without asking the page
    Outcome set_focus();
    Outcome maximize();
    Outcome set_size(double width, double height);     // logical
    Outcome set_position(double x, double y);          // logical desktop coordinates
    Outcome set_always_on_top(bool on);
    // Restacks the window above the others of its layer.
    Outcome raise();
    Outcome set_ignore_cursor_events(bool on);
    // Keeps only these parts of the window (logical, window coordinates) on
    // screen; an empty list keeps all of it.
    Outcome set_shape(const std::vector<ShapeRect>& rects);
    Outcome set_title(const std::string& title);
    Outcome center();
    Outcome start_dragging();
    Result<double> scale_factor();
    Result<std::pair<int, int>> outer_position();     // physical
    Result<std::pair<int, int>> outer_size();         // physical
    Result<std::pair<int, int>> inner_position();     // physical
    Result<std::pair<int, int>> inner_size();         // physical
    Result<MonitorInfo> current_monitor();
    Result<std::string> title();
    Result<std::uint64_t> native_handle();            // X11 window id
    Result<bool> is_visible();
    bool alive() const;

    struct Impl;
    explicit Window(std::string label);
    ~Window();
    Impl* impl() { return impl_.get(); }

private:
    std::string label_;
    std::unique_ptr<Impl> impl_;
};

using WindowPtr = std::shared_ptr<Window>;

// ---- the application -------------------------------------------------------------

struct ExitRequest {
    std::optional<int> code;
    bool prevented = false;
    void prevent() { prevented = true; }
};

// A scheme request as handed to registered scheme handlers.
struct SchemeRequest {
    std::string uri;     // full URI
    std::string method;  // "GET", "POST", ...
    Headers headers;
    std::string body;
};
using SchemeHandler = std::function<void(SchemeRequest, Responder)>;

struct Options {
    bool automation = false;  // every view automation-controlled; exit when a web process dies
};

class App {
public:
    static App& get();

    // Configuration, before run().
    void set_options(Options o);
    void set_context(AppContext ctx);
    void set_invoke_handler(InvokeHandler h);
    void register_scheme(std::string name, SchemeHandler h);  // answered asynchronously
    void set_window_event_hook(std::function<void(const std::string& label, WindowEventKind)> h);
    void set_setup(std::function<Outcome()> setup);
    void set_run_event_handler(std::function<void(ExitRequest&)> h);

    // Builds the shell (GTK, web context, schemes) and runs the event loop.
    // Does not return: the process ends with exit() or restart(). A set-up
    // failure ends the process with "Failed to setup app: " and the text.
    [[noreturn]] void run(int argc, char** argv);

    const AppContext& context() const;
    const Options& options() const;

    // Raises an exit request with `code`; unless the run-event handler holds
    // it back, the process exits with that code.
    void request_exit(std::optional<int> code);
    // Exits now (main thread work is marshalled).
    [[noreturn]] void exit_now(int code);
    // Restarts the process: at once on the main thread; from another thread an
    // exit request with the restart code is raised first.
    void restart();

    // Windows.
    Result<WindowPtr> create_window(const WindowRecipe& recipe);
    WindowPtr find_window(const std::string& label);
    std::vector<WindowPtr> windows();
    std::vector<MonitorInfo> monitors();
    // Whether the screen composites windows (a compositing manager runs):
    // without that a transparent page shows black where it is transparent.
    bool composited();

    // Events to pages (and native listeners): payload is compact JSON text.
    Outcome emit(const std::string& event, const std::string& payload_json);
    Outcome emit_to(const std::string& label, const std::string& event, const std::string& payload_json);
    // Native listener; returns an id for unlisten_native.
    std::uint64_t listen_native(const std::string& event, std::function<void(const std::string& payload)> fn);
    void unlisten_native(std::uint64_t id);

    struct Impl;
    Impl& impl();

private:
    App();
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::shell
