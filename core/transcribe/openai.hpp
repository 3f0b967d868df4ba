#pragma once

// The client for any server that offers the OpenAI audio-transcription
// endpoint: OpenAI itself, a user's own server, or another catalogue entry
// without a client of its own. Its segments become cues as they are.

#include "core/transcribe/transcriber.hpp"

namespace orvanta::transcribe {

class OpenAiCompatible final : public Transcriber
{
  public:
    // `name` is the provider's display name, used in error messages; `id`
    // goes into the label.
    OpenAiCompatible(std::string key, std::string model, std::string base_url, std::string name,
                     std::string id, http::OnWait on_wait = {});

    std::string label() const override;
    std::optional<std::uint32_t> max_segment_secs() const override { return 600; }
    // Cues only: the segments carry no word times.
    asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& audio,
                                               const std::string& language) const override;

    // The cues of a successful reply's "segments"; none when it has none.
    static std::vector<Cue> cues(const nlohmann::json& reply);

  private:
    std::string key_; // empty: no authorisation is sent
    std::string model_;
    std::string base_url_;
    std::string name_;
    std::string id_;
    http::OnWait on_wait_;
};

} // namespace orvanta::transcribe
