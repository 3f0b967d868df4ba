#pragma once

// When `send_retrying` sends a request again, and how long it waits first.
// Retried are the statuses 429, 500, 502, 503 and 504, and a connection
// that could not be made or broke before any byte of a reply; never a
// time-out, as the service may still be doing the work. There are five
// attempts in all; the waits between them are 2, 4, 8 and 16 seconds, or
// the server's Retry-After when it gives a usable one, each at most 60
// seconds.

#include "core/error.hpp"
#include "core/http.hpp"

#include <optional>
#include <string>

namespace orvanta::http {

constexpr int retry_attempts = 5;

// Why an attempt is worth repeating, in words ("the service is busy (503)",
// "could not connect"); nothing when its outcome stands. `replied` says
// whether any byte of a reply came before the attempt ended.
std::optional<std::string> retry_reason(const Result<Response>& response, bool replied);

// The wait after attempt number `attempt` (the first is 1), given why.
Wait retry_wait(const Result<Response>& response, int attempt, std::string reason);

// The last attempt's outcome; an error now says it was not the only one.
Result<Response> given_up(Result<Response> last);

// "waiting 8 s: the service is busy (503)".
std::string waiting_text(const Wait& wait);

// The first Retry-After header read as a non-negative decimal number of
// seconds ("1.5" included); none for a date or anything else.
std::optional<Seconds> retry_after(const Headers& headers);

} // namespace orvanta::http
