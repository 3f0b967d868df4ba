#pragma once

// The speech-to-text interface the pipeline holds, and the choice of client
// from the user's settings.

#include "core/config.hpp"
#include "core/cues.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/secrets.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::transcribe {

// One cloud speech-to-text client. Holds no mutable state: `transcribe` may
// run for several parts of one job at the same time.
class Transcriber
{
  public:
    virtual ~Transcriber() = default;

    // Names the service and model; stored with a transcript to tell whether
    // it can be reused.
    virtual std::string label() const = 0;

    // The longest audio one call accepts; none means the whole audio goes in
    // one call.
    virtual std::optional<std::uint32_t> max_segment_secs() const { return std::nullopt; }

    // The service takes the video's own audio track without re-encoding.
    virtual bool takes_original_audio() const { return false; }

    // The speech of one audio file, with times relative to its start.
    virtual asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& audio,
                                                       const std::string& language) const = 0;
};

// Chooses the client for the [transcribe] settings, telling its waits
// between attempts to `on_wait`. Sends nothing: a wrong key is found by the
// first request.
Result<std::unique_ptr<Transcriber>> build(const TranscribeConfig& config, const Secrets& secrets,
                                           http::OnWait on_wait = {});

// The three-letter form of a two-letter language code one service wants.
std::string iso3(std::string_view code);

// A time in seconds sent as a number or as a numeric string.
std::optional<double> seconds(const nlohmann::json& value);

// What the clients share in talking to their services.

// Sends `request` as a POST whose multipart form is its parts followed by
// the audio file, streamed from disk as the part "file", on a connection of
// its own, with the retries of `http::send_retrying` (the whole file goes
// again each time, each told to `on_wait`); returns the
// reply as `reply_json` reads it. An audio file that cannot be opened is an
// `Io` error and nothing is sent.
asio::awaitable<Result<nlohmann::json>> upload(Service service, http::Request request,
                                               std::filesystem::path audio, http::OnWait on_wait);

using http::member;
using http::reply_json;

// The language a reply names under `key`, exactly as sent; nothing when
// the member is missing, not text or blank.
std::optional<std::string> heard_language(const nlohmann::json& reply, std::string_view key);

// A whole number written as text with an optional sign, as services send
// speaker numbers; nothing when the text is anything else or too large.
std::optional<std::int64_t> whole_number(std::string_view text);

// The first two characters of a language code or tag ("en-US" gives "en").
std::string_view first_two_chars(std::string_view code);

// What a phrase whose end is not after its start gets.
enum class EarlyEnd
{
    Keep,
    Replace, // by two seconds after the start
};

// One timed phrase {"start", "end", "text"} as a cue. Nothing when the text
// is blank or the start is unreadable; a missing or unreadable end is two
// seconds after the start.
std::optional<Cue> phrase_cue(const nlohmann::json& phrase, EarlyEnd early_end);

} // namespace orvanta::transcribe
