// The shell's two schemes: the bundle scheme serves the embedded page and carries the page
// channel's calls (POST); the "asset" scheme serves local pictures from the asset scope. Also
// the navigation lock, which keeps every page on the bundle origin.

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "manifest/asset_scope.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_window.h"
#include "platform/gtk/scheme_response.h"
#include "system/log.h"
#include "system/result.h"

namespace kestrova {
namespace {

constexpr const char* kBundleScheme = "kestrova";
constexpr const char* kAssetScheme = "asset";

bool on_bundle_origin(const char* uri) {
    const std::string prefix = std::string(kBundleOrigin) + "/";
    return uri && std::string_view(uri).starts_with(prefix);
}

// Documents written by the page itself load nothing from elsewhere; frames use them.
bool is_page_written_document(const char* uri) {
    return uri &&
           (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc");
}

// Top-level navigation may only go to the bundle origin: a dropped file, a link or a script
// must not replace the page. New windows are never opened by pages.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (on_bundle_origin(uri) || is_page_written_document(uri)) {
        return FALSE;
    }
    log_info(fmt::format("navigation away from the page refused: {}", uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The largest file the asset scheme serves of a kind: recordings as large as an upload may be,
// pictures as large as the program decodes, anything else far less.
uint64_t asset_size_cap(std::string_view content_type) {
    if (content_type.starts_with("video/")) {
        return uint64_t{4} << 30;
    }
    if (content_type.starts_with("image/")) {
        return uint64_t{512} << 20;
    }
    return uint64_t{64} << 20;
}

struct AssetFile {
    int fd = -1;
    uint64_t size = 0;
};

// The opened file with its size: a regular file, never a FIFO or a device that would hold the
// reader. Error: why not, for the refusal's text.
Result<AssetFile, std::string> open_asset_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return unexpected(std::string("the file cannot be read"));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unexpected(std::string("the file cannot be read"));
    }
    return AssetFile{fd, static_cast<uint64_t>(info.st_size)};
}

// A stream over bytes held in memory; it keeps them alive until the engine has read them.
GInputStream* memory_stream(MemoryAssets::Bytes bytes) {
    auto* owner = new MemoryAssets::Bytes(std::move(bytes));
    g_autoptr(GBytes) view = g_bytes_new_with_free_func(
        (*owner)->data(), (*owner)->size(),
        [](gpointer data) { delete static_cast<MemoryAssets::Bytes*>(data); }, owner);
    return g_memory_input_stream_new_from_bytes(view);
}

std::string termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "its web process crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "its web process ran out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "its web process was ended by the program";
    }
    return "its web process ended";
}

}  // namespace

void GtkShell::register_schemes() {
    // The pages keep nothing lasting of their own (no cookies, storage or caches on disk).
    context_ = webkit_web_context_new_ephemeral();
    // No memory cache: the overlay loads a new full-screen picture for every area capture, and
    // the cache would keep each of them decoded. Every address is local, so a page that loads
    // one again only reads it again.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, kBundleScheme, &GtkShell::on_bundle_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, &GtkShell::on_asset_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const char* scheme : {kBundleScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

void GtkShell::connect_view_signals(Window& window) {
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // A new document starts with no listeners: the old page's registrations go with it.
    g_signal_connect(window.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             static_cast<Window*>(data)->listeners.clear();
                         }
                     }),
                     &window);
    g_signal_connect(
        window.view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* w = static_cast<Window*>(data);
            w->shell->lose_page(*w, termination_text(reason));
        }),
        &window);
}

GtkShell::Window* GtkShell::window_of_request(WebKitURISchemeRequest* request) const {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto& [label, window] : windows_) {
        if (window->view == view) {
            return window.get();
        }
    }
    return nullptr;
}

void GtkShell::on_bundle_request(WebKitURISchemeRequest* request, void* self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "POST") {
        shell->handle_invoke(request);
    } else {
        shell->serve_bundle(request);
    }
}

void GtkShell::on_asset_request(WebKitURISchemeRequest* request, void* self) {
    static_cast<GtkShell*>(self)->serve_asset(request);
}

void GtkShell::serve_bundle(WebKitURISchemeRequest* request) {
    const auto path = scheme_request_path(request);
    auto file = serve_bundle_path(*bundle_, path.value_or(""));
    if (!path || !file) {
        const std::string text = path ? file.error() : "the page bundle answers only localhost";
        finish_scheme_request(request, 404, "text/plain; charset=utf-8", text);
        return;
    }
    finish_scheme_request(request, 200, file->content_type,
                          std::string(file->bytes.begin(), file->bytes.end()));
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    const HeaderList cors = {{"Access-Control-Allow-Origin", kBundleOrigin}};
    const auto path = scheme_request_path(request);
    auto decoded = path ? percent_decode(*path) : std::nullopt;
    if (!decoded) {
        finish_scheme_request(request, 400, "text/plain; charset=utf-8",
                              "asset access refused: the address is malformed", cors);
        return;
    }
    if (decoded->empty() || decoded->front() != '/') {
        decoded->insert(decoded->begin(), '/');
    }
    const auto roots = asset_scope_roots(config_.manifest.asset_scope, config_.folders);
    const auto file = resolve_asset_path(*decoded, roots, config_.listed_capture);
    if (!file) {
        log_info(file.error());
        finish_scheme_request(request, 403, "text/plain; charset=utf-8", file.error(), cors);
        return;
    }
    const std::string type = content_type_for_path(file->string());
    if (auto held = config_.memory_assets ? config_.memory_assets->find(*file) : nullptr) {
        // A picture the program made itself is answered from memory: the engine reads a file
        // in small pieces, each through a worker thread.
        const auto size = static_cast<gint64>(held->size());
        g_autoptr(GInputStream) stream = memory_stream(std::move(held));
        finish_scheme_request_with_stream(request, 200, type, stream, size, cors);
        return;
    }
    auto opened = open_asset_file(*file);
    if (!opened) {
        finish_scheme_request(request, 404, "text/plain; charset=utf-8",
                              "asset access refused: " + opened.error(), cors);
        return;
    }
    if (const uint64_t cap = asset_size_cap(type); opened->size > cap) {
        ::close(opened->fd);
        const std::string text =
            fmt::format("asset access refused: the file is larger than {} bytes", cap);
        log_info(text);
        finish_scheme_request(request, 413, "text/plain; charset=utf-8", text, cors);
        return;
    }
    // The engine reads the stream as it needs it, on a worker thread (a file is not pollable):
    // a large recording never stalls the main loop or sits whole in memory.
    g_autoptr(GInputStream) stream = g_unix_input_stream_new(opened->fd, TRUE);
    finish_scheme_request_with_stream(request, 200, type, stream, static_cast<gint64>(opened->size),
                                      cors);
}

}  // namespace kestrova
