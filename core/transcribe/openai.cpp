#include "core/transcribe/openai.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::transcribe {

OpenAiCompatible::OpenAiCompatible(std::string key, std::string model, std::string base_url, std::string name,
                                   std::string id)
    : key_(std::move(key)), model_(std::move(model)), base_url_(std::move(base_url)), name_(std::move(name)),
      id_(std::move(id))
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

} // namespace orvanta::transcribe

namespace orvanta::transcribe {
asio::awaitable<Result<std::vector<Cue>>> OpenAiCompatible::transcribe(const std::filesystem::path&,
                                                                       const std::string&) const
{
    co_return std::unexpected(Error::other("STUB"));
}
} // namespace orvanta::transcribe
