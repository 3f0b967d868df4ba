#pragma once

// The translator for chat-completions services (xAI, OpenAI, DeepSeek,
// OpenRouter, Ollama, custom servers): one request per call, asking for a
// JSON answer, whose first choice is the reply.

#include "core/http.hpp"
#include "core/translate/translator.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::translate {

class Chat final : public Translator
{
  public:
    struct Settings
    {
        std::string provider_id;   // for the label
        std::string provider_name; // for error messages
        std::string key;           // empty: no Authorization header
        std::string model;
        std::string base_url; // without a trailing "/"
        std::optional<std::string> reasoning_effort;
    };

    explicit Chat(Settings settings, http::OnWait on_wait = {})
        : settings_(std::move(settings)), on_wait_(std::move(on_wait))
    {
    }

    std::string label() const override;
    asio::awaitable<Result<std::string>> complete(const std::string& system,
                                                  const std::string& user) const override;

  private:
    Settings settings_;
    http::OnWait on_wait_;
};

// The "reasoning_effort" value to send, if any: only the xAI models that take
// it get the (trimmed, non-empty) setting; other servers may reject the field.
std::optional<std::string> reasoning_effort(std::string_view provider, std::string_view model,
                                            std::string_view setting);

} // namespace orvanta::translate
