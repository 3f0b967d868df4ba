/*
 * Reads Gemini generate-content replies and builds the safety settings sent with them. answer_text
 * takes the first candidate and joins the string texts of its content parts, using member so any
 * reply shape can be walked without throwing. When that text is empty, declined picks the reason
 * for the error: the prompt's block reason first, then the candidate's finish reason, else "no
 * content".
 */
#include "core/gemini_wire.hpp"

#include "core/http.hpp"

namespace orvanta::gemini {

namespace {

using http::member;
using nlohmann::json;

std::string answer(const json& candidate)
{
    std::string out;
    const auto& parts = member(member(candidate, "content"), "parts");
    if (!parts.is_array()) return out;
    // Parts without a string "text" member are skipped, not treated as an error.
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

json safety_off()
{
    json settings = json::array();
    for (const char* category : {"HARASSMENT", "HATE_SPEECH", "SEXUALLY_EXPLICIT", "DANGEROUS_CONTENT"})
        settings.push_back(
            {{"category", std::string("HARM_CATEGORY_") + category}, {"threshold", "BLOCK_NONE"}});
    return settings;
}

Result<std::string> answer_text(const json& reply)
{
    static const json none;
    const auto& candidates = member(reply, "candidates");
    // With no candidates the shared null stands in, so answer returns empty and declined can still
    // report the prompt's block reason.
    const auto& candidate = candidates.is_array() && !candidates.empty() ? candidates[0] : none;
    auto text = answer(candidate);
    if (text.empty()) return std::unexpected(declined(reply, candidate));
    return text;
}

} // namespace orvanta::gemini
