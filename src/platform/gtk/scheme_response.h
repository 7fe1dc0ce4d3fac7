#pragma once
// Answers to requests of the shell's schemes (internal to the shell's sources).

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes the request with a status, a content type, the body and extra headers.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::string& content_type, std::string body,
                           const HeaderList& headers = {});

// The same with the body read from `stream` as the engine asks for it (`size` bytes, -1 when
// not known). Takes its own reference to the stream.
void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, int status,
                                       const std::string& content_type, GInputStream* stream,
                                       gint64 size, const HeaderList& headers = {});

// The part of the request's address after "<scheme>://localhost/", without query or fragment;
// nothing when the address has another host.
std::optional<std::string> scheme_request_path(WebKitURISchemeRequest* request);

}  // namespace kestrova
