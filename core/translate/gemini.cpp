/*
 * Sends one generateContent request per call and returns what gemini::answer_text reads from the
 * reply. The body carries the system prompt as systemInstruction, the user text as a single user
 * turn, a JSON response type and the safety settings from gemini::safety_off. The key goes in the
 * x-goog-api-key header, and send or reply errors come back unchanged.
 */
#include "core/translate/gemini.hpp"

#include "core/gemini_wire.hpp"
#include "core/http.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::translate {

using nlohmann::json;

Gemini::Gemini(std::string key, std::string model, std::string base_url, http::OnWait on_wait)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url)),
      on_wait_(std::move(on_wait))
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
        {"safetySettings", gemini::safety_off()},
        {"systemInstruction", {{"parts", json::array({{{"text", system}}})}}},
    };
    // With a base of "B" and model "m" the request goes to "B/models/m:generateContent".
    auto request = http::post_json(base_url_ + "/models/" + model_ + ":generateContent", body);
    request.headers.push_back({"x-goog-api-key", key_});

    const auto response = co_await http::send_retrying(std::move(request), on_wait_);
    if (!response) co_return std::unexpected(response.error());
    const auto reply = http::reply_json({"gemini", "Gemini"}, *response);
    if (!reply) co_return std::unexpected(reply.error());
    co_return gemini::answer_text(*reply);
}

} // namespace orvanta::translate
