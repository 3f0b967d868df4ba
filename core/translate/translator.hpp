#pragma once

// Translation of cues in numbered chunks through a language model, with a
// checkpoint that lets a failed or interrupted translation resume.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/secrets.hpp"
#include "core/srt.hpp"
#include "core/terms.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// File form {"signature": ..., "chunks": {key: [line, ...]}}, keys in that
// order and the chunk keys sorted. Reading throws a nlohmann::json::exception
// for anything else, so `json_file::read<Checkpoint>` sees it as no file.
void to_json(nlohmann::ordered_json& json, const Checkpoint& checkpoint);
void from_json(const nlohmann::json& json, Checkpoint& checkpoint);

// The primary service, and when it refuses the user (key, payment, rate
// limit) the secondary one.
class WithFallback final : public Translator
{
  public:
    WithFallback(std::unique_ptr<Translator> primary, std::unique_ptr<Translator> secondary);

    std::string label() const override;
    asio::awaitable<Result<std::string>> complete(const std::string& system,
                                                  const std::string& user) const override;

  private:
    std::unique_ptr<Translator> primary_;
    std::unique_ptr<Translator> secondary_;
};

// The translator for the [translate] settings, with its fallback when one is
// configured and usable; its waits between attempts are told to `on_wait`.
Result<std::unique_ptr<Translator>> build(const TranslateConfig& config, const Secrets& secrets,
                                          http::OnWait on_wait = {});

// One client for `provider` with the `model` setting (empty: the service's
// default), taking the address and reasoning setting from `config`.
Result<std::unique_ptr<Translator>> build_one(const TranslateConfig& config, std::string_view provider,
                                              std::string_view model, const Secrets& secrets,
                                              http::OnWait on_wait = {});

// The system prompt for translating from the spoken `language`.
Result<std::string> system_prompt(const TranslateConfig& config, std::string_view language);

// A run of consecutive cues sent in one request; it refers to the caller's
// cue list.
using Chunk = std::span<const Cue>;

// Splits the cues into chunks of at most 120 cues and a weight of 6,000
// (characters plus 24 per cue); a heavier single cue is a chunk of its own.
std::vector<Chunk> chunk(const std::vector<Cue>& cues);

// A cue just before a request's lines, sent so the model reads them in
// their place; its translation goes with it once one is made.
struct ContextLine
{
    std::string text;
    std::optional<std::string> translation;

    bool operator==(const ContextLine&) const = default;
};

// What a request carries besides its own lines.
struct Extras
{
    std::vector<ContextLine> context;
    std::vector<terms::Term> terms; // those of the list that occur in the lines
};

// "<number>:<16 hex digits>", the digits naming the chunk's texts and the
// context texts and terms sent with them, so a stored chunk is reused only
// for what would be sent again. The translations in the context are left
// out: whether they are there depends on which chunk finished first.
std::string chunk_key(std::size_t number, Chunk chunk, const Extras& extras = {});

// The translations of `lines`, same count and order. A reply that cannot be
// matched to the lines is retried as two halves, down to single lines; a
// line whose translation lost a number or a term it should hold is asked
// again once in the half holding it, then kept as it comes. Errors of the
// service are returned as they are.
asio::awaitable<Result<std::vector<std::string>>> translate_lines(const Translator& translator,
                                                                  std::span<const std::string_view> lines,
                                                                  const std::string& prompt,
                                                                  const Extras& extras = {});

// What a chunk's request carries besides its own lines.
struct Guide
{
    std::span<const terms::Term> terms; // the list in force; each request sends those its lines hold
    bool context = true;                // the cues just before a chunk go with it, to read it by
};

// Translates the cues' texts, keeping their times and order. Writes the
// checkpoint file after every finished chunk and skips chunks it already
// holds when its signature matches. Up to `concurrency` chunks are
// requested at once (fewer after a rate-limit answer). Dropping the
// coroutine ends every request in flight; the file then holds the chunks
// finished so far.
asio::awaitable<Result<std::vector<Cue>>>
translate_cues(const Translator& translator, const std::vector<Cue>& cues, const std::string& prompt,
               const Guide& guide, std::uint64_t concurrency, Checkpoint& checkpoint,
               const std::filesystem::path& checkpoint_file, Progress progress);

} // namespace orvanta::translate
