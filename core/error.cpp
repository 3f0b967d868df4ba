/*
 * Turns each kind of Error into the sentence a user reads, and sorts failures into three
 * overlapping classes: a bad key, an account problem worth switching service for, and a transient
 * failure worth retrying unchanged. display visits the variant with one lambda per kind; network
 * and I/O failures go through helpers that put a plain headline before the library's or the
 * system's own detail. is_account_problem widens is_bad_key, and is_transient rejects whatever
 * is_bad_key accepts, so the classes stay consistent.
 */
#include "core/error.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <curl/curl.h>

namespace orvanta {

namespace {

// Lets std::visit take one set of lambdas, each matching one alternative of the variant.
template <class... F>
struct Overloaded : F...
{
    using F::operator()...;
};

std::string io_text(const Error::Io& e)
{
    // Without a path only the system's text remains; with a path but no step, the path text and ":
    // " prefix it.
    if (e.path.empty()) return e.code.message();
    if (e.doing.empty()) return text::path_text(e.path) + ": " + e.code.message();
    // With both: "Could not read <path>: Permission denied".
    return "Could not " + e.doing + " " + text::path_text(e.path) + ": " + e.code.message();
}

// The transfer library's codes become a sentence a person can act on; its
// own text, which names the host and port, follows as the detail.
std::string network_text(const Error::Network& e)
{
    // An empty headline means the code has no sentence of its own; a timeout, for one, falls to
    // the default and keeps only the message.
    const auto headline = [&]() -> std::string_view {
        switch (e.code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Could not find the service's server: is the computer online, and the address right?";
        case CURLE_COULDNT_CONNECT:
            return "Could not connect to the service";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return "The connection to the service broke off";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return "A secure connection to the service could not be made";
        default:
            return {};
        }
    }();
    // Our own messages (a time limit, a reply too large) are sentences already.
    if (headline.empty()) return e.message;
    // For example, a refused connection reads "Could not connect to the service (<libcurl's
    // text>)".
    return std::string(headline) + " (" + e.message + ")";
}

} // namespace

Error Error::from_errno(std::filesystem::path path, std::string doing)
{
    // Reads errno at once, so it must be called before anything else that may change errno.
    return io(std::error_code(errno, std::generic_category()), std::move(path), std::move(doing));
}

Error Error::network(int code, std::string_view detail)
{
    // An empty detail falls back to curl_easy_strerror's fixed text for the code; the cast only
    // restores the CURLcode type kept as an int.
    return Network{code, detail.empty() ? std::string(curl_easy_strerror(static_cast<CURLcode>(code)))
                                        : std::string(detail)};
}

std::string Error::display() const
{
    return std::visit(
        Overloaded{
            [](const MissingKey& e) {
                // One service, or an empty list as missing_key builds, names only the provider id;
                // two or more name every service by its display name.
                if (e.all.size() < 2) return e.provider + " needs an API key";
                std::vector<std::string> names;
                for (const auto& service : e.all) names.push_back(service.name);
                return "Needs API keys for " + text::listed(names);
            },
            [](const Api& e) {
                // For example, status 429 with message "quota" from Gemini gives "Gemini returned
                // 429: quota".
                const auto head = e.service.name + " returned " + std::to_string(e.status);
                return e.message.empty() ? head : head + ": " + e.message;
            },
            [](const ToolMissing& e) {
                return std::string(e.tool) + " was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR";
            },
            [](const Media& e) { return e.message; },
            [](const Config& e) { return e.message; },
            [](const SubtitleExists& e) { return "subtitles already exist at " + text::path_text(e.path); },
            [](const Cancelled&) { return std::string("cancelled"); },
            [](const Network& e) { return network_text(e); },
            [](const Io& e) { return io_text(e); },
            [](const Other& e) { return e.message; },
        },
        kind_);
}

bool is_bad_key(const Error& error)
{
    if (error.is<Error::MissingKey>()) return true;
    const auto* api = error.as<Error::Api>();
    if (!api) return false;
    // 401 and 403 count as a refused key whatever the body says; any other status counts only when
    // its message mentions an API key, in any case.
    return api->status == 401 || api->status == 403 ||
           text::ascii_lower(api->message).find("api key") != std::string::npos;
}

bool is_account_problem(const Error& error)
{
    if (const auto* api = error.as<Error::Api>()) {
        const auto s = api->status;
        // 402 (payment) and 429 (rate limit) refuse the account rather than the request, so they
        // join the bad-key cases here but not in is_bad_key.
        if (s == 401 || s == 402 || s == 403 || s == 429) return true;
    }
    return is_bad_key(error);
}

bool is_transient(const Error& error)
{
    if (const auto* network = error.as<Error::Network>()) {
        // Failures to reach or keep a connection, plus a timeout; TLS errors other than
        // CURLE_SSL_CONNECT_ERROR are not counted.
        switch (network->code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
        }
    }
    const auto* api = error.as<Error::Api>();
    // A 429 whose message mentions an API key is a bad key, left for the user to fix rather than
    // retried.
    if (!api || is_bad_key(error)) return false;
    return api->status == 408 || api->status == 429 || (api->status >= 500 && api->status < 600);
}

} // namespace orvanta
