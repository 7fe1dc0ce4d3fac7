// The shell's two schemes: the bundle scheme serves the embedded page and carries the page
// channel's calls (POST); the "asset" scheme serves local pictures from the asset scope. Also
// the navigation lock, which keeps every page on the bundle origin.

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "manifest/asset_scope.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_window.h"
#include "shell/scheme_response.h"
#include "system/log.h"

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

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(out).str();
}

}  // namespace

void GtkShell::register_schemes() {
    // The pages keep nothing lasting of their own (no cookies, storage or caches on disk).
    context_ = webkit_web_context_new_ephemeral();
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
    const auto file = resolve_asset_path(*decoded, roots);
    if (!file) {
        log_info(file.error());
        finish_scheme_request(request, 403, "text/plain; charset=utf-8", file.error(), cors);
        return;
    }
    auto bytes = read_file(*file);
    if (!bytes) {
        finish_scheme_request(request, 404, "text/plain; charset=utf-8",
                              "asset access refused: the file cannot be read", cors);
        return;
    }
    finish_scheme_request(request, 200, content_type_for_path(file->string()), std::move(*bytes),
                          cors);
}

}  // namespace kestrova
