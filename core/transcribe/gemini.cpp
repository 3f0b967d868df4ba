#include "core/transcribe/gemini.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

namespace {

using nlohmann::json;

// The model's answer: the texts of the first candidate's parts, joined, as
// a long answer may arrive split over several parts.
std::string answer(const json& candidate)
{
    std::string out;
    const auto& parts = member(member(candidate, "content"), "parts");
    if (!parts.is_array()) return out;
    for (const auto& part : parts)
        if (const auto& text = member(part, "text"); text.is_string())
            out += text.get_ref<const std::string&>();
    return out;
}

Error declined(const json& reply, const json& candidate)
{
    std::string reason = "no content";
    if (const auto& block = member(member(reply, "promptFeedback"), "blockReason"); block.is_string())
        reason = block.get<std::string>();
    else if (const auto& finish = member(candidate, "finishReason"); finish.is_string())
        reason = finish.get<std::string>();
    return Error::other("Gemini declined this request (" + reason + "). Try another provider.");
}

} // namespace

Gemini::Gemini(std::string key, std::string model, std::string base_url)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url))
{
}

std::string Gemini::label() const
{
    return "gemini:" + model_;
}

Result<std::vector<Cue>> Gemini::cues(const json& reply)
{
    static const json none;
    const auto& candidates = member(reply, "candidates");
    const auto& candidate = candidates.is_array() && !candidates.empty() ? candidates[0] : none;

    const auto text = answer(candidate);
    if (text.empty()) return std::unexpected(declined(reply, candidate));
    const auto phrases = json::parse(text, nullptr, false);
    // The schema asks for an array; anything else is no transcript, and
    // reading it as one with no phrases would pass a failure off as silence.
    if (!phrases.is_array())
        return std::unexpected(Error::other("Gemini sent a transcript that isn't valid JSON"));

    std::vector<Cue> cues;
    for (const auto& phrase : phrases)
        if (auto cue = phrase_cue(phrase, EarlyEnd::Replace)) cues.push_back(std::move(*cue));
    return cues;
}

json safety_off()
{
    json settings = json::array();
    for (const char* category : {"HARASSMENT", "HATE_SPEECH", "SEXUALLY_EXPLICIT", "DANGEROUS_CONTENT"})
        settings.push_back(
            {{"category", std::string("HARM_CATEGORY_") + category}, {"threshold", "BLOCK_NONE"}});
    return settings;
}

} // namespace orvanta::transcribe

namespace orvanta::transcribe {
asio::awaitable<Result<std::vector<Cue>>> Gemini::transcribe(const std::filesystem::path&,
                                                             const std::string&) const
{
    co_return std::unexpected(Error::other("STUB"));
}
} // namespace orvanta::transcribe
