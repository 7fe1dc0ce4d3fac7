#pragma once
// The updater: the headers every update request carries and the check against the update
// endpoint. The endpoint's contract: GET on the configured template filled with "linux",
// "x86_64" and the running version; 204 means nothing newer; 200 carries a JSON object
// {version (semantic version), notes (text, absent or null), url (where the new executable is),
// signature (the text of its minisign signature file)}. An offer not strictly newer than the
// running version is nothing newer; another status or an unreadable answer fails the check.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "system/result.h"
#include "updates/pending_update.h"

namespace kestrova {

struct App;

struct Updater {
    std::string endpoint_url;  // the template filled in
    // In order: "X-Kestrova-Version", "Accept-Language", "X-Kestrova-Install" (when the
    // identity can be had). Never "Authorization".
    std::vector<HttpHeader> headers;
    HttpClientSettings client;
};

// Error: no endpoint is configured, or the text of a header the client would refuse.
Result<Updater, std::string> build_updater(App& app);

// Asks the endpoint: the offer, or none when nothing newer is offered. Error: a text.
Result<std::optional<UpdateOffer>, std::string> check_endpoint(const Updater& updater);

// Whether `version` is a semantic version strictly newer than the running program's.
bool newer_than_running(std::string_view version);

// Reads a 200 answer of the endpoint (the strict reader; `url` must be an allowed address).
Result<UpdateOffer, std::string> read_update_offer(std::string_view body);

}  // namespace kestrova
