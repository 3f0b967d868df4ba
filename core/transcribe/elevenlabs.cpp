/*
 * Turns one audio file into `Speech` through a single ElevenLabs upload. `transcribe` asks for
 * timed words, speakers and an extra SRT rendering, then hands the JSON reply to `speech`.
 * `speech` prefers cues parsed from the first readable SRT rendering, falls back to grouping the
 * timed words, and treats text without any timing as an error. The helpers in the unnamed
 * namespace read only the reply members they need, so missing or wrongly typed members become
 * absent values.
 */
#include "core/transcribe/elevenlabs.hpp"

#include "core/cues.hpp"
#include "core/digest.hpp"
#include "core/http.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

namespace {

using nlohmann::json;

bool names_srt(const json& format)
{
    // The format name is "requested_format" when it is text, otherwise "format"; case does not
    // matter.
    const auto& requested = member(format, "requested_format");
    const auto& name = requested.is_string() ? requested : member(format, "format");
    if (name.is_string() && text::ascii_lower(name.get_ref<const std::string&>()) == "srt") return true;

    const auto& extension = member(format, "file_extension");
    if (!extension.is_string()) return false;
    std::string_view bare = extension.get_ref<const std::string&>();
    // Leading dots are dropped: ".srt" becomes "srt". An all-dot extension gives npos, which the
    // clamp turns into an empty name.
    bare.remove_prefix(std::min(bare.find_first_not_of('.'), bare.size()));
    return text::ascii_lower(bare) == "srt";
}

std::optional<std::string> content(const json& format)
{
    const auto& content = member(format, "content");
    if (!content.is_string()) return std::nullopt;
    const auto& encoded = member(format, "is_base64_encoded");
    // Content counts as plain text unless "is_base64_encoded" is true. Decoded bytes that are not
    // valid UTF-8 count as unreadable.
    if (!encoded.is_boolean() || !encoded.get<bool>()) return content.get<std::string>();
    auto decoded = base64_decode(content.get_ref<const std::string&>());
    if (!decoded || !text::is_valid_utf8(*decoded)) return std::nullopt;
    return decoded;
}

// The first SRT rendering among the extra formats whose content can be read.
std::optional<std::string> srt_rendering(const json& reply)
{
    const auto& formats = member(reply, "additional_formats");
    if (!formats.is_array()) return std::nullopt;
    // An SRT entry whose content cannot be read is skipped, and the next one is tried.
    for (const auto& format : formats)
        if (names_srt(format))
            if (auto text = content(format)) return text;
    return std::nullopt;
}

// "speaker_2" and "2" both name speaker 2.
std::optional<std::int64_t> speaker(const json& id)
{
    if (!id.is_string()) return std::nullopt;
    std::string_view rest = id.get_ref<const std::string&>();
    constexpr std::string_view prefix = "speaker_";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return whole_number(rest);
}

// Words without a start or a text are dropped; the grouping drops blank ones.
std::vector<Word> words(const json& reply)
{
    std::vector<Word> out;
    const auto& list = member(reply, "words");
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        const auto start = seconds(member(item, "start"));
        const auto& text = member(item, "text");
        if (!start || !text.is_string()) continue;
        // A missing or unreadable end makes the word zero-length at its start.
        const auto end = seconds(member(item, "end")).value_or(*start);
        out.push_back({speaker(member(item, "speaker_id")), text.get<std::string>(), *start, end});
    }
    return out;
}

} // namespace

ElevenLabs::ElevenLabs(std::string key, std::string model, std::string base_url, http::OnWait on_wait)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url)),
      on_wait_(std::move(on_wait))
{
}

std::string ElevenLabs::label() const
{
    return "elevenlabs:" + model_;
}

Result<Speech> ElevenLabs::speech(const json& reply)
{
    Speech speech{{}, words(reply), heard_language(reply, "language_code")};
    auto& cues = speech.cues;
    // An SRT rendering that parses to no cues still falls back to the words.
    if (auto srt = srt_rendering(reply)) cues = srt::parse(*srt);
    if (cues.empty()) cues = words_to_cues(speech.words);
    // No cues and blank or missing text is success with no speech, since only non-blank text
    // proves that timing is missing.
    if (cues.empty()) {
        const auto& text = member(reply, "text");
        if (text.is_string() && !text::trim(text.get_ref<const std::string&>()).empty())
            return std::unexpected(Error::other("ElevenLabs returned text without timestamps"));
    }
    // Runs on cues from either source.
    for (auto& cue : cues) cue.text = collapse_cjk_spaces(cue.text);
    return speech;
}

asio::awaitable<Result<Speech>> ElevenLabs::transcribe(const std::filesystem::path& audio,
                                                       const std::string& language) const
{
    // Asks for an SRT rendering made with the limits of our own grouping,
    // so cues have the same shape whichever way they were made.
    constexpr auto srt_format =
        R"([{"format":"srt","include_speakers":false,"include_timestamps":true,"max_characters_per_line":48,)"
        R"("max_segment_chars":48,"max_segment_duration_s":7,"segment_on_silence_longer_than_s":0.85}])";
    http::Request request;
    request.url = base_url_ + "/speech-to-text";
    request.headers = {{"xi-api-key", key_}};
    request.parts = {
        {"model_id", model_},
        {"language_code", iso3(language)},
        {"diarize", "true"},
        {"timestamps_granularity", "word"},
        {"tag_audio_events", "true"},
        {"no_verbatim", "true"},
        {"additional_formats", srt_format},
    };
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    const Service service{"elevenlabs", "ElevenLabs"};
    // `upload` adds the audio as the last form part and sends it with retries.
    auto reply = co_await upload(service, std::move(request), audio, on_wait_);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return speech(*reply);
}

} // namespace orvanta::transcribe
