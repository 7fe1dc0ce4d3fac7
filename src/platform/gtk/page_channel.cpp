// The page channel's calls: every invoke of a page is a POST to the bundle scheme whose path is
// the percent-encoded command name. JSON arguments come as application/json, raw bodies as
// octet streams with their x-… headers. The answer is 200 with the result's JSON, or an error
// status with the error's JSON (an error object or a string); each call is answered once.

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "commands/arguments.h"
#include "manifest/asset_scope.h"
#include "manifest/permissions.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/scheme_response.h"
#include "screen/screen.h"
#include "system/log.h"

namespace kestrova {
namespace {

constexpr int kAnswered = 200;
constexpr int kRejected = 400;
constexpr int kRefused = 403;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

void answer_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    finish_scheme_request(
        request, status, "application/json",
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The largest raw call body: the pixels of the largest picture the program handles, which the
// editor's export sends raw.
constexpr size_t kMaxRawBodyBytes = kMaxFramePixels * 4;
// The largest JSON call body. The JSON calls carry settings, ids and texts, never pictures, and
// their arguments are parsed into a tree many times the text's size: 16 MiB leaves room for
// any of them (a bulk delete's list holds some 700,000 capture ids in it).
constexpr size_t kMaxJsonBodyBytes = size_t{16} << 20;

// The deepest nesting of arrays and objects a call's arguments may have. The commands' own
// arguments nest a few levels; a deeper text is refused before it is parsed.
constexpr size_t kMaxJsonDepth = 64;
// Arguments up to this size are parsed on the main thread as they come (in well under a
// millisecond); larger ones on a thread of their own, so that no page call holds the windows.
constexpr size_t kInlineParseBytes = size_t{64} << 10;
// A body is read a piece at a time, one piece per turn of the main loop.
constexpr size_t kBodyPiece = size_t{1} << 20;

// Whether the arrays and objects of the JSON text nest at most `limit` deep (brackets inside
// strings do not count). Malformed text is left to the parser.
bool nesting_within(const std::vector<uint8_t>& text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const uint8_t byte : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (byte == '\\') {
                escaped = true;
            } else if (byte == '"') {
                in_string = false;
            }
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The call's JSON arguments (an object when the body is empty), or the page's text.
Result<nlohmann::json, std::string> parse_arguments(const std::vector<uint8_t>& body,
                                                    const std::string& command) {
    if (body.empty()) {
        return nlohmann::json::object();
    }
    if (!nesting_within(body, kMaxJsonDepth)) {
        return unexpected(
            fmt::format("the arguments of {} nest deeper than {} levels", command, kMaxJsonDepth));
    }
    auto args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
        return unexpected(fmt::format("the arguments of {} are not valid JSON", command));
    }
    return args;
}

// Calls are taken only from the program's own pages: the calling view shows the bundle origin,
// and the request's Origin, when the engine sends one, is that origin too.
bool from_bundle_origin(WebKitURISchemeRequest* request, WebKitWebView* view) {
    const char* page = webkit_web_view_get_uri(view);
    if (!page || !std::string_view(page).starts_with(std::string(kBundleOrigin) + "/")) {
        return false;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return !origin || std::string_view(origin) == kBundleOrigin;
}

std::map<std::string, std::string> extra_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string> headers;
    SoupMessageHeaders* all = webkit_uri_scheme_request_get_http_headers(request);
    if (!all) {
        return headers;
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, all);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key = lower(name);
        if (key.starts_with("x-")) {
            headers[key] = value;
        }
    }
    return headers;
}

std::string content_type(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    return type ? lower(type) : "";
}

}  // namespace

void GtkShell::handle_invoke(WebKitURISchemeRequest* request) {
    Window* window = window_of_request(request);
    if (!window || !from_bundle_origin(request, window->view)) {
        answer_text(request, kRefused, "calls from this page are refused: foreign origin");
        return;
    }
    const auto encoded = scheme_request_path(request);
    const auto command = encoded ? percent_decode(*encoded) : std::nullopt;
    if (!command || command->empty()) {
        answer_text(request, kRejected, "the call's command name is malformed");
        return;
    }

    g_object_ref(request);
    // The answer may come from any thread, even after the shell is gone: it goes through the
    // shared queue, never through the shell itself.
    std::weak_ptr<MainQueue> queue = queue_;
    const std::thread::id main_thread = main_thread_;
    Responder responder([queue, main_thread, request](bool ok, std::string body) {
        auto finish = [request, ok, body = std::move(body)]() mutable {
            finish_scheme_request(request, ok ? kAnswered : kRejected, "application/json",
                                  std::move(body));
            g_object_unref(request);
        };
        if (std::this_thread::get_id() == main_thread) {
            finish();
        } else if (auto shared = queue.lock()) {
            shared->post(std::move(finish));
        }
    });

    // Looked up before the body is read: a call the window may not make costs nothing more.
    if (command->starts_with("plugin:") && !shell_call_allowed(*command, window->label)) {
        responder.reject_text(shell_call_refusal(*command, window->label));
        return;
    }
    if (!command->starts_with("plugin:") &&
        (!config_.invoke_handler || (config_.knows_command && !config_.knows_command(*command)))) {
        responder.reject_text(command_not_found_text(*command));
        return;
    }
    read_call_body(request, Invocation{*command, window->label, nlohmann::json::object()},
                   std::move(responder));
}

// One call's body on its way in: read without blocking, a piece per turn of the main loop,
// then parsed (large JSON on a thread of its own) and routed on the main thread.
struct GtkShell::BodyRead {
    GtkShell* shell;
    std::weak_ptr<MainQueue> queue;
    WebKitURISchemeRequest* request;  // held until the body is read
    GInputStream* stream;
    Invocation invocation;
    Responder responder;
    bool json;
    size_t cap;
    std::vector<uint8_t> body;
    size_t filled = 0;

    ~BodyRead() {
        g_clear_object(&stream);
        g_object_unref(request);
    }
};

void GtkShell::read_call_body(WebKitURISchemeRequest* request, Invocation invocation,
                              Responder responder) {
    const bool json = content_type(request).starts_with("application/json");
    if (!json) {
        invocation.payload = RawBody{{}, extra_headers(request)};
    }
    g_object_ref(request);
    auto* read = new BodyRead{this,
                              queue_,
                              request,
                              webkit_uri_scheme_request_get_http_body(request),
                              std::move(invocation),
                              std::move(responder),
                              json,
                              json ? kMaxJsonBodyBytes : kMaxRawBodyBytes,
                              {}};
    if (!read->stream) {
        finish_call_body(std::unique_ptr<BodyRead>(read));
        return;
    }
    // Room for the whole body at once when its length is announced: growing a large one
    // piece by piece would copy it again and again on the main thread.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (const goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0;
        announced > 0) {
        read->body.reserve(std::min(static_cast<size_t>(announced), read->cap + 1));
    }
    read_next_piece(read);
}

void GtkShell::read_next_piece(BodyRead* read) {
    // One byte past the cap is enough to know the body is too large.
    const size_t want = std::min(kBodyPiece, read->cap + 1 - read->filled);
    read->body.resize(read->filled + want);
    g_input_stream_read_async(
        read->stream, read->body.data() + read->filled, want, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
            g_autoptr(GError) error = nullptr;
            const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
            const std::string& command = read->invocation.command;
            if (got < 0) {
                read->responder.reject_text(
                    fmt::format("the body of {} could not be read", command));
                return;
            }
            read->filled += static_cast<size_t>(got);
            if (read->filled > read->cap) {
                read->responder.reject_text(
                    fmt::format("the body of {} is larger than {} bytes", command, read->cap));
                return;
            }
            auto queue = read->queue.lock();
            if (!queue) {
                return;  // the shell is gone; the responder's answer goes nowhere
            }
            if (got == 0) {
                read->body.resize(read->filled);
                GtkShell* shell = read->shell;
                shell->finish_call_body(std::move(read));
                return;
            }
            read->shell->read_next_piece(read.release());
        },
        read);
}

void GtkShell::finish_call_body(std::unique_ptr<BodyRead> read) {
    if (!read->json) {
        std::get<RawBody>(read->invocation.payload).bytes = std::move(read->body);
        route_call(std::move(read->invocation), std::move(read->responder));
        return;
    }
    // Held by the parsing task, which may outlive the shell.
    struct Parse {
        GtkShell* shell;
        std::weak_ptr<MainQueue> queue;
        Invocation invocation;
        Responder responder;
        std::vector<uint8_t> body;
        // Whether the arguments are in place; a refusal is answered.
        bool parse() {
            auto args = parse_arguments(body, invocation.command);
            body = {};
            if (!args) {
                responder.reject_text(args.error());
                return false;
            }
            invocation.payload = std::move(*args);
            return true;
        }
        void route() { shell->route_call(std::move(invocation), std::move(responder)); }
    };
    auto parse = std::make_shared<Parse>(Parse{this, read->queue, std::move(read->invocation),
                                               std::move(read->responder), std::move(read->body)});
    read.reset();  // lets the request go
    if (parse->body.size() <= kInlineParseBytes) {
        if (parse->parse()) {
            parse->route();
        }
        return;
    }
    // On GLib's worker pool; the answer comes back to the main loop, where the call is routed
    // to its command unless the shell has gone meanwhile.
    using Held = std::shared_ptr<Parse>;
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            const Held& held = *static_cast<Held*>(g_task_get_task_data(G_TASK(result)));
            if (g_task_propagate_boolean(G_TASK(result), nullptr) && !held->queue.expired()) {
                held->route();
            }
        },
        nullptr);
    g_task_set_task_data(
        task, new Held(std::move(parse)), +[](gpointer data) { delete static_cast<Held*>(data); });
    g_task_run_in_thread(
        task, +[](GTask* running, gpointer, gpointer data, GCancellable*) {
            g_task_return_boolean(running, (*static_cast<Held*>(data))->parse());
        });
    g_object_unref(task);
}

void GtkShell::route_call(Invocation invocation, Responder responder) {
    const std::string command = invocation.command;
    if (command.starts_with("plugin:")) {
        // The window may have closed while its call's body was read.
        Window* window = find(invocation.window_label);
        if (!window) {
            responder.reject_text(fmt::format("the window of {} is gone", command));
            return;
        }
        const auto* args = std::get_if<nlohmann::json>(&invocation.payload);
        handle_shell_call(*window, command, args ? *args : nlohmann::json::object(),
                          std::move(responder));
        return;
    }
    try {
        config_.invoke_handler(std::move(invocation), std::move(responder));
    } catch (const std::exception& error) {
        log_error(fmt::format("the command {} failed: {}", command, error.what()));
    }
}

namespace {

std::optional<std::string> string_argument(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) {
        return std::nullopt;
    }
    return args.at(key).get<std::string>();
}

ShellResult open_with_desktop(const std::string& url) {
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        return unexpected("cannot open " + url + ": " + (error ? error->message : "unknown error"));
    }
    return {};
}

// Starts moving the window with the pointer, which the page's press has just put down. The
// call comes after the press: when the button is up again by then (a quick click), nothing
// moves, or the window would follow the pointer until the next click.
void begin_move_drag(GtkWidget* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!pointer || !gdk) {
        return;
    }
    GdkModifierType state{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &state);
    if ((state & GDK_BUTTON1_MASK) == 0) {
        return;
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace

void GtkShell::handle_shell_call(Window& window, const std::string& command,
                                 const nlohmann::json& args, Responder responder) {
    if (!shell_call_allowed(command, window.label)) {
        responder.reject_text(shell_call_refusal(command, window.label));
        return;
    }
    const std::string label = window.label;
    auto answer = [&responder](const ShellResult& result) {
        if (result) {
            responder.resolve(nullptr);
        } else {
            responder.reject_text(result.error());
        }
    };

    if (command == "plugin:event|listen") {
        const auto event = string_argument(args, "event");
        if (!event) {
            responder.reject_text("plugin:event|listen needs the event's name");
            return;
        }
        const uint64_t id = next_listener_id_++;
        window.listeners[id] = *event;
        responder.resolve(id);
    } else if (command == "plugin:event|unlisten") {
        if (args.contains("eventId") && args.at("eventId").is_number_unsigned()) {
            window.listeners.erase(args.at("eventId").get<uint64_t>());
        }
        responder.resolve(nullptr);
    } else if (command == "plugin:window|minimize") {
        answer(minimize_window(label));
    } else if (command == "plugin:window|unminimize") {
        answer(unminimize_window(label));
    } else if (command == "plugin:window|toggle_maximize") {
        answer(toggle_maximize_window(label));
    } else if (command == "plugin:window|internal_toggle_maximize") {
        // The drag area's double click: only a window that can be maximized changes.
        if (window.options.resizable) {
            answer(toggle_maximize_window(label));
        } else {
            responder.resolve(nullptr);
        }
    } else if (command == "plugin:window|hide") {
        answer(hide_window(label));
    } else if (command == "plugin:window|show") {
        answer(show_window(label));
    } else if (command == "plugin:window|set_focus") {
        answer(focus_window(label));
    } else if (command == "plugin:window|start_dragging") {
        begin_move_drag(window.window);
        responder.resolve(nullptr);
    } else if (command == "plugin:opener|open_url") {
        const auto url = string_argument(args, "url");
        if (!url || !opener_url_allowed(*url)) {
            responder.reject_text(fmt::format(
                "plugin:opener|open_url refused: {} is not an address the opener may open",
                url.value_or("the missing address")));
            return;
        }
        answer(config_.open_url ? config_.open_url(*url) : open_with_desktop(*url));
    } else if (command == "plugin:app|version") {
        responder.resolve(config_.manifest.version);
    } else if (command == "plugin:app|name") {
        responder.resolve(config_.manifest.product_name);
    } else if (command == "plugin:app|identifier") {
        responder.resolve(config_.manifest.identifier);
    } else {
        responder.reject_text(fmt::format("{} is not supported by this shell", command));
    }
}

}  // namespace kestrova
