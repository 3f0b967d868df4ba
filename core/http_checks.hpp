#pragma once

// Everything that can make a request unsendable, found before any attempt:
// a method or header name that is no token, a header value with control
// characters, a URL that libcurl cannot read or whose scheme is neither
// http nor https.

#include "core/error.hpp"
#include "core/http.hpp"

#include <optional>
#include <string>

namespace orvanta::http {

// The first reason the request cannot be sent, as a `Network` error.
std::optional<Error> invalid(const Request& request);

// The host named by a URL, for messages; empty when the URL is invalid.
std::string url_host(const std::string& url);

} // namespace orvanta::http
