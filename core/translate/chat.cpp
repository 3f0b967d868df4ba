/*
 * Sends one chat-completions request per call and returns the trimmed text of the first choice's
 * message. complete puts the system and user texts into a non-streaming body that asks for a
 * json_object response. It sends the body to base_url + "/chat/completions" with retries and a
 * 600-second timeout. reasoning_effort decides, from the provider, the model and the setting,
 * whether Settings carries an effort value at all.
 */
#include "core/translate/chat.hpp"

#include "core/http.hpp"
#include "core/text.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace orvanta::translate {

namespace {

using nlohmann::json;

// "choices"[0]."message"."content" when it is text; null otherwise.
const json* first_content(const json& reply)
{
    // Each shape check returns null rather than throwing, so a malformed reply ends in the same
    // "empty translation" error as a missing one.
    if (!reply.is_object()) return nullptr;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return nullptr;
    const auto& choice = choices->front();
    if (!choice.is_object()) return nullptr;
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return nullptr;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return nullptr;
    return &*content;
}

} // namespace

std::string Chat::label() const
{
    return settings_.provider_id + ":" + settings_.model;
}

asio::awaitable<Result<std::string>> Chat::complete(const std::string& system, const std::string& user) const
{
    // Plain json writes its keys sorted, the order the body is sent in.
    json body = {
        {"messages",
         json::array({{{"content", system}, {"role", "system"}}, {{"content", user}, {"role", "user"}}})},
        {"model", settings_.model},
        {"response_format", {{"type", "json_object"}}},
        {"stream", false},
    };
    // The field is added only when Settings holds a value, so other servers never receive it.
    if (settings_.reasoning_effort) body["reasoning_effort"] = *settings_.reasoning_effort;

    auto request = http::post_json(settings_.base_url + "/chat/completions", body);
    if (!settings_.key.empty()) request.headers.push_back(http::bearer(settings_.key));
    request.timeout = std::chrono::seconds(600);

    const auto response = co_await http::send_retrying(std::move(request), on_wait_);
    if (!response) co_return std::unexpected(response.error());
    const auto value = http::reply_json({settings_.provider_id, settings_.provider_name}, *response);
    if (!value) co_return std::unexpected(value.error());

    if (const auto* content = first_content(*value)) {
        const auto answer = text::trim(content->get_ref<const std::string&>());
        // Content made only of whitespace trims to empty and falls through to the error below.
        if (!answer.empty()) co_return std::string(answer);
    }
    co_return std::unexpected(Error::other(settings_.provider_name + " sent an empty translation"));
}

std::optional<std::string> reasoning_effort(std::string_view provider, std::string_view model,
                                            std::string_view setting)
{
    const auto effort = text::trim(setting);
    // Matched by prefix, so "grok-4.5-mini" qualifies while "grok-4" and "grok-4.8" do not.
    const bool takes_it =
        model.starts_with("grok-4.5") || model.starts_with("grok-4.6") || model.starts_with("grok-4.7");
    // The provider id must be exactly "xai", and a setting made only of whitespace sends nothing.
    if (provider != "xai" || !takes_it || effort.empty()) return std::nullopt;
    return std::string(effort);
}

} // namespace orvanta::translate
