/*
 * Transcribes a whole audio file with one multipart upload to the fixed "/stt" endpoint and turns
 * the JSON reply into Speech: timed words, cues grouped from them, and the language the reply
 * names. transcribe measures the file on the blocking pool and refuses anything over
 * max_upload_bytes before any request is built. It then sends the model, a normalised language
 * code and fixed options, and passes a successful reply to speech. Both constructors set the
 * endpoint once, so it never changes afterwards.
 */
#include "core/transcribe/xai.hpp"

#include "core/cues.hpp"
#include "core/http.hpp"
#include "core/providers.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

namespace {

using nlohmann::json;

// Accepts a speaker as a JSON integer or as a numeric string (trimmed, then read by whole_number);
// any other type gives no speaker.
std::optional<std::int64_t> speaker(const json& value)
{
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 2^63, gives no speaker instead of wrapping to
        // a negative id.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_string()) return whole_number(text::trim(value.get_ref<const std::string&>()));
    return std::nullopt;
}

// Only words without a text are dropped: a word with no readable start
// still counts, from the beginning.
std::vector<Word> words(const json& reply)
{
    std::vector<Word> out;
    const auto& list = member(reply, "words");
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        const auto& text = member(item, "text");
        if (!text.is_string()) continue;
        const auto start = seconds(member(item, "start")).value_or(0.0);
        // A missing or unreadable end falls back to the start, so such a word has zero length.
        const auto end = seconds(member(item, "end")).value_or(start);
        out.push_back({speaker(member(item, "speaker")), text.get<std::string>(), start, end});
    }
    return out;
}

// The same service address the catalogue lists; the catalogue's override
// variable does not apply to this endpoint.
std::string service_address()
{
    // Only base_url is read from the entry, and the lookup must find an "xai" entry.
    return std::string(providers::find("xai")->base_url);
}

} // namespace

// Delegates so the endpoint is put together in one place only.
Xai::Xai(std::string key, std::string model, http::OnWait on_wait)
    : Xai(std::move(key), std::move(model), {service_address()}, std::move(on_wait))
{
}

// The base must not end in "/": a base of "B" gives "B/stt".
Xai::Xai(std::string key, std::string model, TestAddress address, http::OnWait on_wait)
    : key_(std::move(key)), model_(std::move(model)), endpoint_(std::move(address.base_url) + "/stt"),
      on_wait_(std::move(on_wait))
{
}

std::string Xai::label() const
{
    return "xai:" + model_;
}

std::string Xai::language_code(std::string_view language)
{
    // Trimmed and lowercased first, so " JPN " maps to "ja" and " EN-us " becomes "en".
    const auto code = text::ascii_lower(text::trim(language));
    if (code == "jp" || code == "jpn") return "ja";
    return std::string(first_two_chars(code));
}

Speech Xai::speech(const json& reply)
{
    auto heard = words(reply);
    // Cues are built from heard before heard is moved into the result on the next line.
    auto cues = words_to_cues(heard);
    return {std::move(cues), std::move(heard), heard_language(reply, "language")};
}

asio::awaitable<Result<Speech>> Xai::transcribe(const std::filesystem::path& audio,
                                                const std::string& language) const
{
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto measure = [audio]() -> Result<std::uintmax_t> {
        std::error_code error;
        const auto size = std::filesystem::file_size(audio, error);
        if (error) return std::unexpected(Error::io(error));
        return size;
    };
    // The size query runs on the blocking pool, and a failure to read the size becomes an io
    // error.
    auto size = co_await blocking(std::move(measure));
    if (!size) co_return std::unexpected(std::move(size.error()));
    // The limit is 524,288,000 bytes, and a file of exactly that size is still sent.
    if (*size > max_upload_bytes)
        co_return std::unexpected(
            Error::other("This audio is over xAI's 500 MB limit. Try ElevenLabs for long videos."));

    http::Request request;
    request.url = endpoint_;
    request.headers = {http::bearer(key_)};
    request.parts = {
        {"model", model_},         {"language", language_code(language)},
        {"format", "true"},        {"diarize", "true"},
        {"filler_words", "false"},
    };
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    const Service service{"xai", "xAI"};
    auto reply = co_await upload(service, std::move(request), audio, on_wait_);
    // Upload errors are passed on unchanged; only a successful reply reaches speech.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return speech(*reply);
}

} // namespace orvanta::transcribe
