/*
 * Builds the settings and headers shared by the check and the download, and turns the endpoint's
 * answer into an offer or none. An answer passes through status, UTF-8, JSON fields, address and
 * version in that order. Malformed answers are errors, while a well-formed offer that is not newer
 * counts as no offer. The install builds its own Updater, so its headers reflect the state at that
 * time.
 */
#include "updates/updater.h"

#include <fmt/format.h>

#include "cloud/api.h"
#include "cloud/install_identity.h"
#include "handle/app.h"
#include "http/url_check.h"
#include "system/field_table.h"
#include "text/utf8.h"
#include "updates/semantic_version.h"
#include "updates/updater_settings.h"

namespace kestrova {
namespace {

// A text that is a semantic version.
struct VersionCodec {
    // Refusing the version while reading ties the error to its position in the JSON, and
    // guarantees that an offer read this way has a version that parses.
    JsonResult<std::string> read(const JsonNode& node) const {
        auto text = read_string(node);
        RETURN_IF_ERROR(text);
        if (!parse_semantic_version(*text)) {
            return unexpected(
                json_error_at(fmt::format("invalid value: \"{}\" is not a semantic version", *text),
                              node.position));
        }
        return text;
    }
};

const auto& update_offer_fields() {
    // Built on the first call and shared afterwards; initialization of a local static is
    // thread-safe.
    static const auto table =
        field_table<UpdateOffer>(RecordForm{"struct UpdateOffer"},
                                 required("version", &UpdateOffer::version, VersionCodec{}),
                                 defaulted("notes", &UpdateOffer::notes, nullable(kText)),
                                 required("url", &UpdateOffer::url, kText),
                                 required("signature", &UpdateOffer::signature, kText));
    return table;
}

}  // namespace

bool newer_than_running(std::string_view offered) {
    static const auto running = parse_semantic_version(KESTROVA_VERSION);
    const auto version = parse_semantic_version(offered);
    // False when either text does not parse, so an unreadable version is never taken as newer.
    // With 1.2.0 running, 1.2.1 passes, while 1.2.0, 1.2.0+b and 1.2.1's absence of a newer core
    // in 1.2.0-rc do not.
    return running && version && compare_versions(*version, *running) > 0;
}

Result<Updater, std::string> build_updater(App& app) {
    if (app.updater.endpoint.empty()) {
        return unexpected(std::string("no update endpoint is configured"));
    }
    Updater updater;
    updater.endpoint_url = update_endpoint_url(app.updater.endpoint);
    updater.client.connect_timeout = app.cloud.timeouts.api;
    updater.client.inactivity_timeout = app.cloud.timeouts.api;
    updater.client.ca_file = app.cloud.ca_file;
    // Checks each header before adding it, so a bad value gives an error naming the header here
    // rather than a failed request later. The value is left out of the text.
    auto add = [&](std::string name, std::string value) -> Result<void, std::string> {
        if (!header_name_allowed(name) || !header_value_allowed(value)) {
            return unexpected(fmt::format("the header {} cannot be sent", name));
        }
        updater.headers.push_back({std::move(name), std::move(value)});
        return {};
    };
    RETURN_IF_ERROR(add("X-Kestrova-Version", KESTROVA_VERSION));
    RETURN_IF_ERROR(add("Accept-Language", request_locale_code(app)));
    // Without an identity the requests go out without it, and nothing is logged.
    if (auto identity = install_token(app)) {
        RETURN_IF_ERROR(add("X-Kestrova-Install", std::move(*identity)));
    }
    return updater;
}

Result<UpdateOffer, std::string> read_update_offer(std::string_view body) {
    // Checked before parsing, so the parser and the error texts that quote the answer work on
    // valid UTF-8.
    if (!is_valid_utf8(body)) {
        return unexpected(std::string("unreadable update answer: it is not UTF-8"));
    }
    auto offer = parse_json_text(body).and_then(
        [](const JsonNode& node) { return read_fields(update_offer_fields(), node); });
    if (!offer) {
        return unexpected(fmt::format("unreadable update answer: {}", offer.error()));
    }
    // The address comes from the server, so it is checked before the offer can be stored or
    // downloaded from.
    if (!transfer_url_allowed(offer->url)) {
        return unexpected(fmt::format("the update address {} is not allowed", offer->url));
    }
    return offer;
}

Result<std::optional<UpdateOffer>, std::string> check_endpoint(const Updater& updater) {
    auto client = HttpClient::open(updater.client);
    if (!client) {
        return unexpected(fmt::format("could not create the HTTP client: {}", client.error()));
    }
    auto response = client->send(HttpRequest{"GET", updater.endpoint_url, updater.headers, {}});
    if (!response) {
        return unexpected(fmt::format("the update server cannot be reached: {}", response.error()));
    }
    // Has to come before the test for 200, which would report this normal "nothing newer" answer
    // as a failure.
    if (response->status == 204) {
        return std::optional<UpdateOffer>();
    }
    if (response->status != 200) {
        return unexpected(fmt::format("the update server answered {}", response->status));
    }
    auto offer = read_update_offer(response->body);
    RETURN_IF_ERROR(offer);
    // The server's claim is not enough: an equal or older version is dropped here and so never
    // reaches the pending update.
    if (!newer_than_running(offer->version)) {
        return std::optional<UpdateOffer>();
    }
    return std::optional<UpdateOffer>(std::move(*offer));
}

}  // namespace kestrova
