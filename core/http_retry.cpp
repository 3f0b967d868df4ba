/*
 * Decides whether an HTTP attempt is repeated and how long to wait first. retry_reason looks at a
 * response's status or, for a failure, at curl's code and whether a reply had begun. retry_wait
 * doubles a backoff with each attempt unless Retry-After asks otherwise, given_up marks the final
 * error, and waiting_text puts a wait into words.
 */
#include "core/http_retry.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <curl/curl.h>

namespace orvanta::http {

namespace {

constexpr Seconds first_backoff{2};
constexpr Seconds longest_wait{60};

std::optional<std::string> status_reason(std::uint16_t status)
{
    switch (status) {
    case 429:
        return "the service's rate limit (429)";
    case 500:
    case 502:
    case 503:
    case 504:
        return "the service is busy (" + std::to_string(status) + ")";
    default:
        return std::nullopt;
    }
}

// A connection that could not be made, or broke before any byte of a
// reply, is worth another try. A time-out is not: the request may have
// arrived and the service may still be doing the work.
std::optional<std::string> failure_reason(const Error& error, bool replied)
{
    const auto* network = error.as<Error::Network>();
    if (!network || replied) return std::nullopt;
    switch (network->code) {
    case CURLE_COULDNT_CONNECT:
        return "could not connect";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return "the connection was lost";
    default:
        return std::nullopt;
    }
}

std::string wait_seconds_text(Seconds wait)
{
    // Whole seconds read best; a service's "0.5" is shown as it is.
    const auto tenths = std::llround(wait.count() * 10);
    // 0.5 s gives 5 tenths and reads "0.5"; 12.3 s gives 123 tenths and rounds to "12"; 9.96 s
    // gives 100 tenths and reads "10".
    if (tenths % 10 == 0 || tenths >= 100) return std::to_string(std::llround(wait.count()));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

std::optional<std::string> retry_reason(const Result<Response>& response, bool replied)
{
    return response ? status_reason(response->status) : failure_reason(response.error(), replied);
}

Wait retry_wait(const Result<Response>& response, int attempt, std::string reason)
{
    // Attempt 1 waits 2 s and attempt 3 waits 2 × 4 = 8 s; a Retry-After of 120 is cut to 60,
    // while one of 0.5 is used as it is.
    const Seconds backoff = first_backoff * (1 << (attempt - 1));
    const auto asked = response ? retry_after(response->headers) : std::nullopt;
    return {std::min(asked.value_or(backoff), longest_wait), std::move(reason)};
}

Result<Response> given_up(Result<Response> last)
{
    if (last) return last;
    // Reads the Network alternative without checking, so the error must be of that kind.
    const auto& network = *last.error().as<Error::Network>();
    return std::unexpected(Error::network(network.code, network.message + "; gave up after " +
                                                            std::to_string(retry_attempts) + " attempts"));
}

std::string waiting_text(const Wait& wait)
{
    return "waiting " + wait_seconds_text(wait.seconds) + " s: " + wait.reason;
}

std::optional<Seconds> retry_after(const Headers& headers)
{
    const auto header = std::ranges::find_if(
        headers, [](const Header& h) { return text::ascii_lower(h.name) == "retry-after"; });
    if (header == headers.end()) return std::nullopt;
    const bool visible =
        std::ranges::all_of(header->value, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
    if (!visible) return std::nullopt;
    // Only spaces and tabs can be left to trim.
    const auto value = text::trim(header->value);
    double seconds = 0;
    // from_chars takes "1.5" and "1e2" but not a leading "+"; an HTTP date stops early and is
    // refused.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    // Parsing can yield infinity, NaN or a negative number, none of which is a wait.
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return Seconds(seconds);
}

} // namespace orvanta::http
