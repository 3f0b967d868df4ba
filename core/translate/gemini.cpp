#include "core/translate/gemini.hpp"

#include "core/http.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::translate {

namespace {

using nlohmann::json;

constexpr std::string_view service = "Gemini";

const json& member(const json& value, std::string_view name)
{
    static const json none;
    if (!value.is_object()) return none;
    const auto found = value.find(name);
    return found == value.end() ? none : *found;
}

// Films are full of violence and swearing that must still be translated,
// so every content filter is off.
json safety_off()
{
    json settings = json::array();
    for (const char* category : {"HARASSMENT", "HATE_SPEECH", "SEXUALLY_EXPLICIT", "DANGEROUS_CONTENT"})
        settings.push_back(
            {{"category", std::string("HARM_CATEGORY_") + category}, {"threshold", "BLOCK_NONE"}});
    return settings;
}

// The texts of the candidate's parts, joined: a long answer may arrive in
// several pieces.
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

// No text means the service refused; its own reason says best why.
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

asio::awaitable<Result<std::string>> Gemini::complete(const std::string& system,
                                                      const std::string& user) const
{
    // Plain json writes its keys sorted, the order the body is sent in.
    const json body = {
        {"contents", json::array({{{"parts", json::array({{{"text", user}}})}, {"role", "user"}}})},
        {"generationConfig", {{"responseMimeType", "application/json"}}},
        {"safetySettings", safety_off()},
        {"systemInstruction", {{"parts", json::array({{{"text", system}}})}}},
    };
    auto request = http::post_json(base_url_ + "/models/" + model_ + ":generateContent", body);
    request.headers.push_back({"x-goog-api-key", key_});

    const auto response = co_await http::send_retrying(std::move(request));
    if (!response) co_return std::unexpected(response.error());
    const auto reply = http::read(*response);
    if (reply.status < 200 || reply.status > 299)
        co_return std::unexpected(
            Error::api(std::string(service), reply.status, http::error_message(reply.text)));
    const auto value = http::json(service, reply.text);
    if (!value) co_return std::unexpected(value.error());

    static const json none;
    const auto& candidates = member(*value, "candidates");
    const auto& candidate = candidates.is_array() && !candidates.empty() ? candidates.front() : none;
    auto text = answer(candidate);
    if (text.empty()) co_return std::unexpected(declined(*value, candidate));
    co_return text;
}

} // namespace orvanta::translate
