// Page calls: POST ipc://localhost/<command> from a page at the app origin.
// The body is the JSON arguments object, or raw bytes (Content-Type
// application/octet-stream). The answer is 200 with the JSON value, or 400 with
// the error value (a JSON string).
#include <cstring>

#include "shell/acl.h"
#include "shell/app_impl.h"
#include "shell/mainloop.h"
#include "shell/pages.h"
#include "shell/pool.h"

namespace kv::shell {
namespace {

void answer(WebKitURISchemeRequest* request, int status, const std::string& json) {
    auto* copy = new std::string(json);
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, "application/json");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_append(h, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void refuse(WebKitURISchemeRequest* request, std::string_view text) {
    std::string json;
    json::append_string(json, text);
    answer(request, 403, json);
}

}  // namespace

void handle_ipc_request(App::Impl& app, WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view uri(webkit_uri_scheme_request_get_uri(request));
    constexpr std::string_view prefix = "ipc://localhost/";
    if (!method || std::strcmp(method, "POST") != 0 || uri.substr(0, prefix.size()) != prefix) {
        refuse(request, "page calls are POST requests to ipc://localhost/<command>");
        return;
    }
    // Accept calls only from our own pages: a web view of one of our windows,
    // showing a page at the app origin, with the app origin on the request.
    Headers headers = request_headers(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowPtr window = view ? app.window_for_view(view) : nullptr;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    auto origin = headers.find("origin");
    bool local = window && page && g_str_has_prefix(page, "kestrelvane://localhost/") && origin != headers.end() &&
                 origin->second == kAppOrigin;
    // The name is the path up to any query, decoded: an encoded "?" belongs to the name.
    std::string_view name = uri.substr(prefix.size());
    name = name.substr(0, name.find_first_of("?#"));
    std::string command = pages::percent_decode(name);
    if (!local) {
        refuse(request, "Command " + command + " not allowed by ACL");
        return;
    }

    g_object_ref(request);
    Reply reply([request](bool ok, std::string json) {
        auto finish = [request, ok, json = std::move(json)] {
            answer(request, ok ? 200 : 400, json);
            g_object_unref(request);
        };
        if (is_main_thread())
            finish();
        else
            post_to_main(std::move(finish));
    });

    std::string body = request_body(request);
    auto ct = headers.find("content-type");
    bool is_json = ct != headers.end() && media_type_is(ct->second, "application/json");
    Invocation inv{command, json::Value(), std::move(headers), window->label(), std::move(reply)};
    if (is_json) {
        auto parsed = json::parse(body.empty() ? std::string_view("{}") : std::string_view(body));
        if (!parsed) {
            inv.reply.err(parsed.error());
            return;
        }
        inv.payload = std::move(parsed.value());
    } else {
        inv.payload = std::move(body);
    }

    try {
        if (command.rfind("plugin:", 0) == 0) {
            if (!shell_command_granted(command)) {
                inv.reply.err("Command " + command + " not allowed by ACL");
                return;
            }
            if (!handle_shell_command(app, inv)) inv.reply.err("Command " + command + " not found");
            return;
        }
        if (!app.invoke || !app.invoke(inv)) inv.reply.err("Command " + command + " not found");
    } catch (...) {
        inv.reply.err(detail::describe_exception(std::current_exception()));
    }
}

}  // namespace kv::shell
