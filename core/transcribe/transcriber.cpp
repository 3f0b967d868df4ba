/*
 * Builds the transcription client for the user's settings and holds helpers shared by all clients.
 * `build` resolves provider, model, URL and key, then picks a client by provider id. The helpers
 * read times, numbers and languages tolerantly, upload audio, and turn timed phrases into cues.
 */
#include "core/transcribe/transcriber.hpp"

#include "core/cues.hpp"
#include "core/http.hpp"
#include "core/providers.hpp"
#include "core/text.hpp"
#include "core/transcribe/elevenlabs.hpp"
#include "core/transcribe/gemini.hpp"
#include "core/transcribe/openai.hpp"
#include "core/transcribe/xai.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

Result<std::unique_ptr<Transcriber>> build(const TranscribeConfig& config, const Secrets& secrets,
                                           http::OnWait on_wait)
{
    auto resolved =
        providers::resolve(config.provider, config.model, config.base_url, Role::Transcription, secrets);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto& [model, base_url, key, provider] = *resolved;
    // A provider with no key gets an empty one, which `OpenAiCompatible` takes as sending no
    // authorisation.
    auto secret = std::move(key).value_or("");

    std::unique_ptr<Transcriber> client;
    // Any provider id other than these three falls through to the OpenAI-compatible client. `Xai`
    // receives no base URL.
    if (provider->id == "gemini")
        client = std::make_unique<Gemini>(std::move(secret), std::move(model), std::move(base_url),
                                          std::move(on_wait));
    else if (provider->id == "elevenlabs")
        client = std::make_unique<ElevenLabs>(std::move(secret), std::move(model), std::move(base_url),
                                              std::move(on_wait));
    else if (provider->id == "xai")
        client = std::make_unique<Xai>(std::move(secret), std::move(model), std::move(on_wait));
    else
        client = std::make_unique<OpenAiCompatible>(std::move(secret), std::move(model), std::move(base_url),
                                                    std::string(provider->name), std::string(provider->id),
                                                    std::move(on_wait));
    return client;
}

std::string iso3(std::string_view code)
{
    auto lower = text::ascii_lower(text::trim(code));
    // Codes that are not two characters come back trimmed and lowercased: " JPN" gives "jpn". An
    // unlisted pair such as "it" stays "it".
    if (text::char_count(lower) != 2) return lower;
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"ja", "jpn"}, {"jp", "jpn"}, {"en", "eng"}, {"ko", "kor"},
        {"zh", "zho"}, {"es", "spa"}, {"fr", "fra"}, {"de", "deu"},
    };
    for (auto [two, three] : table)
        if (lower == two) return std::string(three);
    return lower;
}

std::optional<double> seconds(const nlohmann::json& value)
{
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    auto digits = text::trim(value.get_ref<const std::string&>());
    // from_chars takes no plus sign, though a decimal number may carry one.
    if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
    double result = 0.0;
    const auto end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, result);
    // Infinity and NaN are no times; a service never means them.
    if (error != std::errc() || stop != end || !std::isfinite(result)) return std::nullopt;
    return result;
}

asio::awaitable<Result<nlohmann::json>> upload(Service service, http::Request request,
                                               std::filesystem::path audio, http::OnWait on_wait)
{
    // The file is opened before anything is sent.
    auto file = co_await http::file_part(std::move(audio));
    if (!file) co_return std::unexpected(std::move(file.error()));
    request.method = "POST";
    // The audio goes after every part the caller added.
    request.parts.push_back({"file", std::move(*file)});
    request.own_connection = true;
    auto response = co_await http::send_retrying(std::move(request), std::move(on_wait));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return reply_json(service, *response);
}

std::optional<std::string> heard_language(const nlohmann::json& reply, std::string_view key)
{
    const auto& language = member(reply, key);
    if (!language.is_string() || text::trim(language.get_ref<const std::string&>()).empty())
        return std::nullopt;
    return language.get<std::string>();
}

std::optional<std::int64_t> whole_number(std::string_view text)
{
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    std::int64_t result = 0;
    const auto end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, result);
    // Empty text, trailing characters and values outside int64 all fail here.
    if (error != std::errc() || stop != end) return std::nullopt;
    return result;
}

std::string_view first_two_chars(std::string_view code)
{
    std::size_t end = 0;
    // Counts two scalar values, or undecodable bytes, never cutting a sequence.
    for (int i = 0; i < 2 && end < code.size(); ++i) text::next_char(code, end);
    return code.substr(0, end);
}

std::optional<Cue> phrase_cue(const nlohmann::json& phrase, EarlyEnd early_end)
{
    const auto& text = member(phrase, "text");
    if (!text.is_string()) return std::nullopt;
    const auto words = text::trim(text.get_ref<const std::string&>());
    if (words.empty()) return std::nullopt;

    const auto start = seconds(member(phrase, "start"));
    if (!start) return std::nullopt;
    auto end = seconds(member(phrase, "end"));
    // Start 3.0 with end 3.0 gives 5.0 under Replace and stays 3.0 under Keep. A missing end gives
    // 5.0 under both.
    if (!end || (early_end == EarlyEnd::Replace && !(*end > *start))) end = *start + 2.0;
    return Cue{seconds_to_ms(*start), seconds_to_ms(*end), std::string(words)};
}

} // namespace orvanta::transcribe
