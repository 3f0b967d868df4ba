/*
 * Checks the Error type: the text each constructor's kind shows to the user, and the three
 * classifiers is_bad_key, is_account_problem and is_transient. Each case row pairs an Error with
 * what it should display or how it should be classed, and its display text labels a failure.
 */
#include "core/error.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Error, DisplaysEachKindAsTheUserReadsIt)
{
    // API errors show the service's display name and status. Network errors get a plain
    // explanation chosen by curl code, with the detail, or libcurl's own message, in parentheses,
    // while a timeout shows its detail alone. An invalid UTF-8 byte in a path becomes U+FFFD. I/O
    // errors read "Could not <verb> <path>: <reason>" or the system reason alone.
    const std::pair<Error, std::string> cases[] = {
        {Error::missing_key("gemini"), "gemini needs an API key"},
        {Error::api({"elevenlabs", "ElevenLabs"}, 401, "Invalid key"),
         "ElevenLabs returned 401: Invalid key"},
        {Error::tool_missing("ffprobe"), "ffprobe was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR"},
        {Error::media("This video has no audio track"), "This video has no audio track"},
        {Error::config("/x/config.toml is not valid: bad"), "/x/config.toml is not valid: bad"},
        {Error::subtitle_exists("/v/a.srt"), "subtitles already exist at /v/a.srt"},
        {Error::subtitle_exists(std::string("/v/\xff.srt")), "subtitles already exist at /v/\uFFFD.srt"},
        {Error::cancelled(), "cancelled"},
        {Error::network(CURLE_COULDNT_CONNECT),
         "Could not connect to the service (Couldn't connect to server)"},
        {Error::network(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1"),
         "Could not connect to the service (Failed to connect to 127.0.0.1 port 1)"},
        {Error::network(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: api.example"),
         "Could not find the service's server: is the computer online, and the address right? (Could not "
         "resolve host: api.example)"},
        {Error::network(CURLE_OPERATION_TIMEDOUT, "127.0.0.1 did not finish answering within 1 second"),
         "127.0.0.1 did not finish answering within 1 second"},
        {Error::io(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory"},
        {Error::io(std::make_error_code(std::errc::is_a_directory), "/h/config.toml", "read"),
         "Could not read /h/config.toml: Is a directory"},
        {Error::io(std::make_error_code(std::errc::no_space_on_device), "/h/a.srt", "save the subtitles as"),
         "Could not save the subtitles as /h/a.srt: No space left on device"},
        {Error::other(std::string_view("No speech was found in this video")),
         "No speech was found in this video"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(Error, TellsBadKeysAndAccountProblems)
{
    struct Case
    {
        Error error;
        bool bad_key;
        bool account;
    };
    // A missing key, 401, 403, or an API message saying the key is invalid, even under 500, is a
    // bad key. Mentions such as "api_key" or "apikey" in a 400 are not. Account problems are every
    // bad key plus 402 and 429. No other kind qualifies, whatever its text.
    const Case cases[] = {
        {Error::missing_key("xai"), true, true},
        {Error::api({"s", "S"}, 401, ""), true, true},
        {Error::api({"s", "S"}, 403, ""), true, true},
        {Error::api({"s", "S"}, 402, "pay up"), false, true},
        {Error::api({"s", "S"}, 429, ""), false, true},
        {Error::api({"s", "S"}, 500, "Your API Key is invalid"), true, true},
        {Error::api({"s", "S"}, 400, "missing api_key"), false, false},
        {Error::api({"s", "S"}, 400, "bad apikey"), false, false},
        {Error::api({"s", "S"}, 404, "unknown model whisper-9"), false, false},
        {Error::config("api key is wrong"), false, false},
        {Error::other("api key"), false, false},
        {Error::media("api key"), false, false},
        {Error::network(CURLE_OPERATION_TIMEDOUT, "api key"), false, false},
        {Error::io(std::make_error_code(std::errc::permission_denied)), false, false},
        {Error::tool_missing("ffmpeg"), false, false},
        {Error::subtitle_exists("/a/api key.srt"), false, false},
        {Error::cancelled(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_bad_key(c.error), c.bad_key) << c.error.display();
        EXPECT_EQ(is_account_problem(c.error), c.account) << c.error.display();
    }
}

// An outage, a timeout, a rate limit or a server error passes by itself; a
// refused key, a bad request or a local problem does not.
TEST(Error, TellsFailuresThatPassByThemselves)
{
    // Connect, resolve, timeout and receive failures retry, while a malformed URL, an unsupported
    // protocol or an oversized file do not. Statuses 408, 429 and 5xx are transient unless the
    // message marks a bad key.
    const std::pair<Error, bool> cases[] = {
        {Error::network(CURLE_COULDNT_CONNECT), true},
        {Error::network(CURLE_COULDNT_RESOLVE_HOST), true},
        {Error::network(CURLE_OPERATION_TIMEDOUT), true},
        {Error::network(CURLE_RECV_ERROR), true},
        {Error::network(CURLE_URL_MALFORMAT), false},
        {Error::network(CURLE_UNSUPPORTED_PROTOCOL), false},
        {Error::network(CURLE_FILESIZE_EXCEEDED), false},
        {Error::api({"s", "S"}, 429, "slow down"), true},
        {Error::api({"s", "S"}, 500, ""), true},
        {Error::api({"s", "S"}, 503, "overloaded"), true},
        {Error::api({"s", "S"}, 408, ""), true},
        {Error::api({"s", "S"}, 500, "Your API Key is invalid"), false},
        {Error::api({"s", "S"}, 400, "bad request"), false},
        {Error::api({"s", "S"}, 401, ""), false},
        {Error::api({"s", "S"}, 404, "unknown model"), false},
        {Error::missing_key("xai"), false},
        {Error::media("This video has no audio track"), false},
        {Error::io(std::make_error_code(std::errc::no_space_on_device)), false},
        {Error::tool_missing("ffmpeg"), false},
        {Error::cancelled(), false},
    };
    for (const auto& [error, transient] : cases) EXPECT_EQ(is_transient(error), transient) << error.display();
}

} // namespace
} // namespace orvanta
