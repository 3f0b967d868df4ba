#pragma once

// The Gemini client: the audio travels inline in a JSON request with an
// instruction and a response schema, and the model answers with a JSON
// array of timed phrases, each of which becomes one cue.

#include "core/transcribe/transcriber.hpp"

namespace orvanta::transcribe {

class Gemini final : public Transcriber
{
  public:
    Gemini(std::string key, std::string model, std::string base_url, http::OnWait on_wait = {});

    std::string label() const override;
    // Inline audio makes requests large, so parts are kept to six minutes.
    std::optional<std::uint32_t> max_segment_secs() const override { return 360; }
    // Cues only: the phrases carry no word times, and the answer, an array
    // of phrases, names no language heard.
    asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& audio,
                                               const std::string& language) const override;

    // The cues of a successful reply, in the model's order. A reply without
    // an answer is a refusal, reported with the service's reason.
    static Result<std::vector<Cue>> cues(const nlohmann::json& reply);

  private:
    std::string key_;
    std::string model_;
    std::string base_url_;
    http::OnWait on_wait_;
};

} // namespace orvanta::transcribe
