#pragma once

// The ElevenLabs speech-to-text client: one upload of the whole audio,
// original tracks welcome, with the service's own SRT rendering preferred
// over grouping its timed words ourselves.

#include "core/transcribe/transcriber.hpp"

namespace orvanta::transcribe {

class ElevenLabs final : public Transcriber
{
  public:
    ElevenLabs(std::string key, std::string model, std::string base_url, http::OnWait on_wait = {});

    std::string label() const override;
    bool takes_original_audio() const override { return true; }
    asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& audio,
                                               const std::string& language) const override;

    // The speech of a successful reply: its timed words, cues from its SRT
    // rendering or else from those words, CJK spacing removed, and its
    // "language_code". No cues means no speech; text without any timing is
    // an error.
    static Result<Speech> speech(const nlohmann::json& reply);

  private:
    std::string key_;
    std::string model_;
    std::string base_url_;
    http::OnWait on_wait_;
};

} // namespace orvanta::transcribe
