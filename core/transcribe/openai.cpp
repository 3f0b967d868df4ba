/*
 * Talks to any server with the OpenAI transcription endpoint. `transcribe` uploads the audio as a
 * multipart form asking for verbose JSON with segment timestamps. `cues` turns each segment of the
 * reply into a cue. The language the server names is passed through unchanged.
 */
#include "core/transcribe/openai.hpp"

#include "core/http.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

OpenAiCompatible::OpenAiCompatible(std::string key, std::string model, std::string base_url, std::string name,
                                   std::string id, http::OnWait on_wait)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url)), name_(std::move(name)),
      id_(std::move(id)), on_wait_(std::move(on_wait))
{
}

std::string OpenAiCompatible::label() const
{
    return id_ + ":" + model_;
}

std::vector<Cue> OpenAiCompatible::cues(const nlohmann::json& reply)
{
    std::vector<Cue> cues;
    const auto& segments = member(reply, "segments");
    if (!segments.is_array()) return cues;
    for (const auto& segment : segments)
        if (auto cue = phrase_cue(segment, EarlyEnd::Keep)) cues.push_back(std::move(*cue));
    return cues;
}

asio::awaitable<Result<Speech>> OpenAiCompatible::transcribe(const std::filesystem::path& audio,
                                                             const std::string& language) const
{
    http::Request request;
    request.url = base_url_ + "/audio/transcriptions";
    // An empty key sends no Authorization header.
    if (!key_.empty()) request.headers.push_back(http::bearer(key_));
    request.parts = {
        {"model", model_},
        {"language", std::string(first_two_chars(language))},
        {"response_format", "verbose_json"},
        {"timestamp_granularities[]", "segment"},
    };
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    const Service service{id_, name_};
    auto reply = co_await upload(service, std::move(request), audio, on_wait_);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Whisper names the language it heard in English ("english"), other
    // servers give a code.
    co_return Speech{cues(*reply), {}, heard_language(*reply, "language")};
}

} // namespace orvanta::transcribe
