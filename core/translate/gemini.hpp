#pragma once

// The translator for Gemini: one generate-content request per call, asking
// for a JSON answer, whose first candidate's text is the reply.

#include "core/http.hpp"
#include "core/translate/translator.hpp"

#include <string>

namespace orvanta::translate {

class Gemini final : public Translator
{
  public:
    Gemini(std::string key, std::string model, std::string base_url, http::OnWait on_wait = {});

    std::string label() const override;
    asio::awaitable<Result<std::string>> complete(const std::string& system,
                                                  const std::string& user) const override;

  private:
    std::string key_;
    std::string model_;
    std::string base_url_; // ends with the API version, without "/"
    http::OnWait on_wait_;
};

} // namespace orvanta::translate
