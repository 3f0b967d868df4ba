// What a service's error reply becomes: a message of valid UTF-8, trimmed
// and at most 300 characters, whatever the body (JSON, an HTML page,
// anything); and a Retry-After header read as a usable number of seconds or
// not at all. The first line is the header's value, the rest the body.

#include "fuzz/harness.hpp"

#include "core/error_page.hpp"
#include "core/http_retry.hpp"
#include "core/text.hpp"

#include <cmath>

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    Fields fields(input);
    const auto header = fields.line();
    const auto body = text::to_valid_utf8(input.substr(std::min(input.size(), header.size() + 1)));

    const auto message = http::error_message(body);
    check(text::is_valid_utf8(message), "the message is valid UTF-8");
    check(text::char_count(message) <= 300, "the message is at most 300 characters");
    check(text::trim(message) == message, "the message is trimmed");

    const auto wait = http::retry_after({{"Retry-After", header}});
    check(!wait || (std::isfinite(wait->count()) && wait->count() >= 0), "a wait is a usable number");
}

} // namespace orvanta::fuzz
