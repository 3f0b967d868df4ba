#pragma once

// What a service says when it refuses a request, read from its error
// reply: the service's own JSON, or the HTML page a proxy or gateway put in
// its place, made into a message short enough to show.

#include <string>
#include <string_view>

namespace orvanta::http {

// The readable message in a service's error body: the first string among
// /error/message, /detail/message, /error, /detail, /message, else the
// whole body; trimmed and cut to 300 characters. An HTML page gives its
// title, or else its text without the tags.
std::string error_message(std::string_view body);

} // namespace orvanta::http
