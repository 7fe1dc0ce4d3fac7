/*
 * Decides whether a URL may be used for a transfer by letting libcurl parse it and then judging
 * its scheme and, for plain http, its host; a URL that does not parse is refused.
 */
#include "http/url_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <curl/curl.h>

#include <memory>
#include <string>

namespace kestrova {
namespace {

struct UrlPart {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url{curl_url(), curl_url_cleanup};
    std::string get(CURLUPart part) const {
        char* text = nullptr;
        // A missing part becomes an empty string, which matches no accepted scheme or host.
        if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || !text) {
            return {};
        }
        std::string copy(text);
        curl_free(text);
        return copy;
    }
};

bool loopback_host(std::string host) {
    // libcurl gives an IPv6 host in brackets, which `inet_pton` does not take: "[::1]" becomes
    // "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return host == "localhost";
}

}  // namespace

bool transfer_url_allowed(std::string_view url) {
    UrlPart parsed;
    if (curl_url_set(parsed.url.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const std::string scheme = parsed.get(CURLUPART_SCHEME);
    return scheme == "https" || (scheme == "http" && loopback_host(parsed.get(CURLUPART_HOST)));
}

}  // namespace kestrova
