/*
 * Transcribes by sending the whole audio file, base64-encoded, inside one JSON `generateContent`
 * request to a Gemini model. The request carries an instruction naming the language, a response
 * schema for an array of {start, end, text}, temperature 0 and safety settings from
 * `gemini::safety_off`. `transcribe` reads and encodes the file, sends with retries, reads the
 * reply, and passes it to `cues`. `cues` takes the model's answer text, parses it as JSON and
 * turns each valid phrase into a cue.
 */
#include "core/transcribe/gemini.hpp"

#include "core/digest.hpp"
#include "core/gemini_wire.hpp"
#include "core/http.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

namespace {

using nlohmann::json;

std::string instruction(std::string_view language)
{
    constexpr std::string_view text =
        "Transcribe the speech in this audio in its original language ({language}). Return one entry per "
        "spoken phrase of at most 7 seconds, with start and end in seconds from the beginning of the audio. "
        "Skip music, silence and sound effects. Do not translate or add commentary.";
    constexpr std::string_view placeholder = "{language}";
    std::string out(text);
    // The search resumes after the inserted text, so a language containing "{language}" cannot
    // make the loop run forever.
    for (auto at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + language.size()))
        out.replace(at, placeholder.size(), language);
    return out;
}

// An array of phrases, each with its start, end and text.
json response_schema()
{
    // The schema uses the uppercase type names the Gemini schema format expects.
    const json number{{"type", "NUMBER"}};
    const json item{{"type", "OBJECT"},
                    {"properties", {{"start", number}, {"end", number}, {"text", {{"type", "STRING"}}}}},
                    {"required", {"start", "end", "text"}}};
    return {{"type", "ARRAY"}, {"items", item}};
}

json body(std::string audio_base64, std::string_view mime_type, std::string_view language)
{
    const json audio{{"inline_data", {{"data", std::move(audio_base64)}, {"mime_type", mime_type}}}};
    // The single content holds two parts, the audio first and then the instruction.
    return {{"contents", {{{"parts", {audio, {{"text", instruction(language)}}}}}}},
            {"generationConfig",
             {{"responseMimeType", "application/json"},
              {"responseSchema", response_schema()},
              {"temperature", 0}}},
            {"safetySettings", gemini::safety_off()}};
}

} // namespace

Gemini::Gemini(std::string key, std::string model, std::string base_url, http::OnWait on_wait)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url)),
      on_wait_(std::move(on_wait))
{
}

std::string Gemini::label() const
{
    return "gemini:" + model_;
}

Result<std::vector<Cue>> Gemini::cues(const json& reply)
{
    const auto text = gemini::answer_text(reply);
    if (!text) return std::unexpected(text.error());
    // The non-throwing parse returns a discarded value on bad JSON, and that value is not an
    // array.
    const auto phrases = json::parse(*text, nullptr, false);
    // The schema asks for an array; anything else is no transcript, and
    // reading it as one with no phrases would pass a failure off as silence.
    if (!phrases.is_array())
        return std::unexpected(Error::other("Gemini sent a transcript that isn't valid JSON"));

    std::vector<Cue> cues;
    for (const auto& phrase : phrases)
        if (auto cue = phrase_cue(phrase, EarlyEnd::Replace)) cues.push_back(std::move(*cue));
    return cues;
}

asio::awaitable<Result<Speech>> Gemini::transcribe(const std::filesystem::path& audio,
                                                   const std::string& language) const
{
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto read_encoded = [audio]() -> Result<std::string> {
        auto bytes = read_whole_file(audio);
        // A file that cannot be read is an `Io` error, and nothing is sent.
        if (!bytes) return std::unexpected(Error::io(bytes.error()));
        return base64_encode(*bytes);
    };
    auto data = co_await blocking(std::move(read_encoded));
    if (!data) co_return std::unexpected(std::move(data.error()));

    auto request = http::post_json(base_url_ + "/models/" + model_ + ":generateContent",
                                   body(std::move(*data), http::audio_mime(audio), language));
    request.headers.push_back({"x-goog-api-key", key_});
    request.own_connection = true; // the audio goes inside the request
    auto response = co_await http::send_retrying(std::move(request), on_wait_);
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto reply = reply_json({"gemini", "Gemini"}, *response);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto phrases = cues(*reply);
    if (!phrases) co_return std::unexpected(std::move(phrases.error()));
    // No words and no heard language, only cues.
    co_return Speech{std::move(*phrases), {}};
}

} // namespace orvanta::transcribe
