// Internals shared by the shell's translation units. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "shell/app.h"
#include "shell/compositing.h"
#include "shell/uri.h"

namespace kv::shell {

struct PageListener {
    std::uint64_t handler = 0;  // the page's handler id
    std::string event;
};

// Files dragged from another program over a view.
struct FileDrag {
    bool active = false;         // a drag from another program offers files to the view
    bool waiting = false;        // its data was asked for and has not come yet
    bool entered = false;        // its paths are known and "drag-enter" was sent
    bool refused = false;        // it carries no file paths after all
    bool dropping = false;       // dropped before its paths were known
    bool leave_pending = false;  // left, unless a drop follows
    std::vector<std::string> paths;
};

struct Window::Impl {
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    WindowRecipe recipe;
    std::vector<PageListener> listeners;  // page listeners of this view
    FileDrag drag;
    bool always_on_top = false;
    bool ignore_cursor = false;
    // While hidden by hide(): the window's last frame on screen (logical),
    // with the sizes and moves asked for since; show() puts it back there.
    struct Hidden {
        GdkRectangle frame{};
    };
    std::optional<Hidden> hidden;
    // A move or a size asked of a shown window that the window system has not
    // carried out yet (the two are carried out apart): the pair asked for,
    // and the pair on screen when it was asked. Reads answer the pair asked
    // for until the one on screen changes.
    struct Asked {
        bool pending = false;
        int seen_a = 0, seen_b = 0;
        int a = 0, b = 0;
    };
    Asked asked_place, asked_size;

    bool listens(std::string_view event) const {
        for (auto& l : listeners)
            if (l.event == event) return true;
        return false;
    }
};

struct App::Impl {
    Options options;
    AppContext context;
    InvokeHandler invoke;
    std::map<std::string, SchemeHandler> schemes;
    std::function<void(const std::string&, WindowEventKind)> window_hook;
    std::function<Outcome()> setup;
    std::function<void(ExitRequest&)> run_event;

    WebKitWebContext* web = nullptr;
    Compositing compositing = Compositing::WebKitDefault;  // decided once before the first view
    std::map<std::string, WindowPtr> windows;  // by label; main thread only
    int argc = 0;
    char** argv = nullptr;
    bool automation_first_view_taken = false;
    int automation_counter = 0;

    std::mutex native_mu;
    std::uint64_t next_native_id = 1;
    std::map<std::uint64_t, std::pair<std::string, std::function<void(const std::string&)>>> native_listeners;

    WindowPtr window_for_view(WebKitWebView* view);
    void deliver(Window& w, const std::string& event, const std::string& payload_json);
    void window_destroyed(const std::string& label);
};

// Builds the GTK window and web view of a recipe (main thread).
Result<WindowPtr> build_window(App::Impl& app, const WindowRecipe& recipe);
// Creates an automation-controlled blank window for the WebDriver session.
WebKitWebView* build_automation_view(App::Impl& app);

// Request headers (names in lower case) and the whole body of a scheme request.
Headers request_headers(WebKitURISchemeRequest* request);
std::string request_body(WebKitURISchemeRequest* request);

// A monitor as the shell reports it (physical pixels and scale).
MonitorInfo monitor_info(GdkDisplay* display, GdkMonitor* monitor);

// Page calls arriving on the ipc scheme.
void handle_ipc_request(App::Impl& app, WebKitURISchemeRequest* request);

// Shell plug-in commands ("plugin:<area>|<command>"): true when handled.
bool handle_shell_command(App::Impl& app, Invocation& inv);

// The page-side global API and helpers injected into every page.
std::string global_api_script(const std::string& label);
extern const char* const kMediaWarmupScript;

}  // namespace kv::shell
