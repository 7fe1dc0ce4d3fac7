#pragma once
// What the update tests share: the cloud tests' App aimed at the loopback server's update
// route, with an update key configured, and the server's answers for an offer.

#include <string>

#include <nlohmann/json.hpp>

#include "unit/cloud/cloud_fixture.h"

namespace kestrova::test {

inline const std::string kUpdatePath = "/api/updates/{{target}}/{{arch}}/{{current_version}}";

// An update endpoint's answer offering `version`.
inline ScriptedAnswer offer_answer(const std::string& version, const nlohmann::json& extra = {},
                                   const std::string& url = "http://127.0.0.1:1/download/k") {
    nlohmann::json body = {{"version", version}, {"url", url}, {"signature", "sig"}};
    if (extra.is_object()) {
        body.update(extra);
    }
    return answer_with(200, body.dump());
}

class UpdatesTest : public CloudTest {
  protected:
    UpdatesTest() {
        app.updater.endpoint = server.base_url() + kUpdatePath;
        app.updater.pubkey = "a-key";
    }
};

}  // namespace kestrova::test
