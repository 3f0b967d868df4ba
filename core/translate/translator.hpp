#pragma once

// Translation of cues in numbered chunks through a language model, with a
// checkpoint that lets a failed or interrupted translation resume.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/secrets.hpp"
#include "core/srt.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::translate {

// One language-model service. `complete` may be called concurrently on one
// object (the chunks in flight share it).
class Translator
{
public:
    virtual ~Translator() = default;

    // Names the service and model; part of the checkpoint's signature.
    virtual std::string label() const = 0;

    // One request: the system prompt and the user message in, the reply text out.
    virtual asio::awaitable<Result<std::string>> complete(const std::string& system,
                                                          const std::string& user) const = 0;
};

// Finished chunks of one job's translation, keyed by chunk key.
struct Checkpoint
{
    std::string signature;
    std::map<std::string, std::vector<std::string>> chunks;

    bool operator==(const Checkpoint&) const = default;
};

// File form {"signature": ..., "chunks": {...}}, keys in that order.
void to_json(nlohmann::ordered_json& json, const Checkpoint& checkpoint);
void from_json(const nlohmann::json& json, Checkpoint& checkpoint);

// The translator for the [translate] settings, with its fallback when one is
// configured and usable.
Result<std::unique_ptr<Translator>> build(const TranslateConfig& config, const Secrets& secrets);

// The system prompt for translating from the spoken `language`.
Result<std::string> system_prompt(const TranslateConfig& config, std::string_view language);

using Progress = std::function<void(double fraction)>;

// Translates the cues' texts, keeping their times and order. Writes the
// checkpoint file after every finished chunk and skips chunks it already
// holds when its signature matches.
asio::awaitable<Result<std::vector<Cue>>> translate_cues(const Translator& translator, const std::vector<Cue>& cues,
                                                         const std::string& prompt, std::uint64_t concurrency,
                                                         Checkpoint& checkpoint,
                                                         const std::filesystem::path& checkpoint_file,
                                                         Progress progress);

} // namespace orvanta::translate
