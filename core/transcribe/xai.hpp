#pragma once

// The xAI speech-to-text client: one upload of the whole audio to a fixed
// endpoint, files over the service's limit refused before sending, and the
// timed words grouped into cues by us.

#include "core/transcribe/transcriber.hpp"

namespace orvanta::transcribe {

class Xai final : public Transcriber
{
  public:
    // The service takes files up to 500 MiB.
    static constexpr std::uintmax_t max_upload_bytes = 500ull * 1024 * 1024;

    Xai(std::string key, std::string model, http::OnWait on_wait = {});

    // For tests only: sends to `base_url` + "/stt" instead of the service.
    // The address is fixed otherwise, whatever the settings or environment.
    struct TestAddress
    {
        std::string base_url;
    };
    Xai(std::string key, std::string model, TestAddress address, http::OnWait on_wait = {});

    // Where transcription requests go.
    const std::string& endpoint() const { return endpoint_; }

    std::string label() const override;
    asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& audio,
                                               const std::string& language) const override;

    // The form of a language code the service takes: two letters, with
    // "jp" and "jpn" read as Japanese.
    static std::string language_code(std::string_view language);

    // A successful reply's timed words and the cues grouped from them (none
    // when it has none), and its "language" when it names one.
    static Speech speech(const nlohmann::json& reply);

  private:
    std::string key_;
    std::string model_;
    std::string endpoint_;
    http::OnWait on_wait_;
};

} // namespace orvanta::transcribe
