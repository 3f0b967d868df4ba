#include "core/translate/translator.hpp"

#include "core/translate/chat.hpp"
#include "core/translate/gemini.hpp"

#include "core/bounded.hpp"
#include "core/digest.hpp"
#include "core/json_file.hpp"
#include "core/language.hpp"
#include "core/paths.hpp"
#include "core/providers.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>

namespace orvanta::translate {

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::string_view builtin_template =
    R"prompt(Translate {source} subtitle dialogue into natural, concise {target} for on-screen reading.

- Keep meaning, tone, names and speaker intent. Keep honorifics such as -san or -chan only when they add flavor.
- Translate explicit adult dialogue directly. Do not censor, soften or moralize.
- Speech recognition output is often choppy or cut mid-phrase. Smooth the grammar when the meaning is clear.
- Short acknowledgments become short acknowledgments ("Yeah", "Mm-hm", "Okay").
- A cue that is only moans, breathing, kissing or other non-verbal sound becomes one bracketed tag such as [moaning], [heavy breathing] or [gasping]. Never transliterate the sounds.
- A cue that is a list of unrelated words with no grammar is a recognition error. Treat it as [moaning].
- A cue that mixes a real line with moans keeps the line and one tag: "Don't… [moaning]".
- Do not invent dialogue, speaker names or sound effects that are not in the source.
- Return exactly one translation for every index you are given, in the same order.

Reply with JSON only, shaped like {"translations":[{"index":1,"text":"…"}]}.
)prompt";

constexpr std::size_t max_chunk_cues = 120;
constexpr std::size_t max_chunk_weight = 6000;
constexpr std::size_t weight_per_cue = 24;

// The cues before a chunk that go with it: enough to carry a conversation
// over the chunk's edge, not so many that they cost more than the chunk.
constexpr std::size_t max_context_cues = 10;
constexpr std::size_t max_context_chars = 1000;

// Told after the prompt whenever a request carries context or terms, so a
// prompt file of the user's own needs no word of either.
constexpr std::string_view extras_note =
    R"note(The request may also hold "context": the lines just before these cues, each with its translation when one was made. Read them to understand the cues, but never translate them again and never answer for them. It may also hold "terms": follow each of them.
)note";

constexpr std::string_view unreadable_reply = "The translation model sent an answer Orvanta couldn't read";

// The language's English name when it is known; anything else is used
// exactly as the user wrote it.
std::string source_name(std::string_view language)
{
    if (const auto code = language::code_of(language)) return language::english_name(*code);
    return std::string(language);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string signature(std::string_view label, std::string_view prompt)
{
    return std::string(label) + "|" + to_hex(sha256(prompt));
}

std::string request_text(std::span<const std::string_view> lines, const Extras& extras)
{
    auto request = nlohmann::ordered_json::object();
    if (!extras.context.empty()) {
        auto& context = request["context"] = nlohmann::ordered_json::array();
        for (const auto& line : extras.context) {
            nlohmann::ordered_json entry = {{"text", line.text}};
            if (line.translation) entry["translation"] = *line.translation;
            context.push_back(std::move(entry));
        }
    }
    if (!extras.terms.empty()) {
        auto& terms = request["terms"] = nlohmann::ordered_json::array();
        for (const auto& term : extras.terms)
            terms.push_back("Always translate " + term.source + " as " + term.translation);
    }
    auto& cues = request["cues"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < lines.size(); ++i)
        cues.push_back({{"index", i + 1}, {"text", std::string(lines[i])}});
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string system_text(const std::string& prompt, const Extras& extras)
{
    if (extras.context.empty() && extras.terms.empty()) return prompt;
    return prompt + "\n" + std::string(extras_note);
}

// The JSON object in a reply, without any prose or code fence around it.
std::string_view json_part(std::string_view reply)
{
    reply = text::trim(reply);
    const auto open = reply.find('{');
    const auto close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return reply;
    return reply.substr(open, close - open + 1);
}

// The line position an element's "index" names, if it is a whole number.
std::optional<std::size_t> position(const nlohmann::json& element)
{
    const auto index = element.find("index");
    if (index == element.end()) return std::nullopt;
    if (index->is_number_unsigned()) {
        const auto value = index->get<std::uint64_t>();
        if (value == 0) return std::nullopt;
        return value - 1;
    }
    if (index->is_number_integer()) {
        const auto value = index->get<std::int64_t>();
        if (value <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(value) - 1;
    }
    return std::nullopt;
}

// The model's lines matched to the request by index, or nothing when any
// line is left without a translation.
std::optional<Lines> read_reply(std::string_view reply, std::size_t count)
{
    const auto value = nlohmann::json::parse(json_part(reply), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto translations = value.find("translations");
    if (translations == value.end() || !translations->is_array()) return std::nullopt;

    std::vector<std::optional<std::string>> slots(count);
    for (const auto& element : *translations) {
        if (!element.is_object()) continue;
        const auto at = position(element);
        const auto line = element.find("text");
        if (!at || *at >= count || line == element.end() || !line->is_string()) continue;
        const auto trimmed = text::trim(line->get_ref<const std::string&>());
        if (!trimmed.empty()) slots[*at] = std::string(trimmed);
    }

    Lines lines;
    lines.reserve(count);
    for (auto& slot : slots) {
        if (!slot) return std::nullopt;
        lines.push_back(std::move(*slot));
    }
    return lines;
}

// The numbers a line holds, as digits alone: "1,000" and "1000" are the
// same number, so a translation that groups digits its own way keeps it.
std::vector<std::string> numbers(std::string_view line)
{
    std::vector<std::string> found;
    std::string number;
    const auto end_number = [&] {
        if (!number.empty()) found.push_back(std::exchange(number, {}));
    };
    std::size_t at = 0;
    while (at < line.size()) {
        const auto c = text::next_char(line, at).value_or(U'\uFFFD');
        if (c >= U'0' && c <= U'9')
            number += char(c);
        else if (c >= U'\uFF10' && c <= U'\uFF19') // full width, as Japanese text writes them
            number += char(U'0' + (c - U'\uFF10'));
        else if ((c == U',' || c == U'.' || c == U'\uFF0C' || c == U'\uFF0E') && !number.empty())
            continue;
        else
            end_number();
    }
    end_number();
    return found;
}

// Whether the translation still holds every number of its source and the
// agreed translation of every term the source uses.
bool keeps_facts(std::string_view source, std::string_view translation, std::span<const terms::Term> terms)
{
    const auto kept = numbers(translation);
    for (const auto& number : numbers(source))
        if (std::ranges::find(kept, number) == kept.end()) return false;
    return std::ranges::all_of(terms, [&](const terms::Term& term) {
        return !terms::contains(source, term.source) || terms::contains(translation, term.translation);
    });
}

// The same context, with the terms that occur in `lines`.
Extras extras_for(std::span<const std::string_view> lines, const Extras& extras)
{
    return {extras.context, terms::occurring(extras.terms, lines)};
}

bool unreadable(const Error& error)
{
    return error.is<Error::Other>() && error.display() == unreadable_reply;
}

// The halves a request is asked again in; the first takes the odd line.
// A single line is asked again whole.
std::vector<std::span<const std::string_view>> halves(std::span<const std::string_view> lines)
{
    if (lines.size() == 1) return {lines};
    const auto first = lines.size() - lines.size() / 2;
    return {lines.first(first), lines.subspan(first)};
}

asio::awaitable<Result<Lines>> ask(const Translator& translator, std::span<const std::string_view> lines,
                                   const std::string& prompt, const Extras& extras, bool check_facts);

// The halves of a readable reply that lost a number or a term are asked
// again, once; a half whose second answer cannot be read keeps the first.
asio::awaitable<Result<Lines>> ask_again_for_facts(const Translator& translator,
                                                   std::span<const std::string_view> lines,
                                                   const std::string& prompt, const Extras& extras,
                                                   Lines first_answer)
{
    std::size_t offset = 0;
    for (const auto half : halves(lines)) {
        const auto answered = std::span(first_answer).subspan(offset, half.size());
        bool lost = false;
        for (std::size_t i = 0; i < half.size(); ++i)
            lost = lost || !keeps_facts(half[i], answered[i], extras.terms);
        if (lost) {
            const auto half_extras = extras_for(half, extras);
            auto again = co_await ask(translator, half, prompt, half_extras, false);
            if (again)
                std::ranges::move(*again, answered.begin());
            else if (!unreadable(again.error()))
                co_return std::unexpected(std::move(again.error()));
        }
        offset += half.size();
    }
    co_return first_answer;
}

// One request for `lines`. A reply that cannot be read is asked again in
// halves, down to single lines; with `check_facts`, one that lost numbers
// or terms is asked again once.
asio::awaitable<Result<Lines>> ask(const Translator& translator, std::span<const std::string_view> lines,
                                   const std::string& prompt, const Extras& extras, bool check_facts)
{
    auto reply = co_await translator.complete(system_text(prompt, extras), request_text(lines, extras));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (auto read = read_reply(*reply, lines.size())) {
        bool kept = true;
        for (std::size_t i = 0; check_facts && kept && i < lines.size(); ++i)
            kept = keeps_facts(lines[i], (*read)[i], extras.terms);
        if (kept) co_return std::move(*read);
        co_return co_await ask_again_for_facts(translator, lines, prompt, extras, std::move(*read));
    }
    if (lines.size() == 1) co_return std::unexpected(Error::other(unreadable_reply));

    // Smaller requests are more likely to come back whole.
    Lines all;
    all.reserve(lines.size());
    for (const auto half : halves(lines)) {
        const auto half_extras = extras_for(half, extras);
        auto part = co_await ask(translator, half, prompt, half_extras, check_facts);
        if (!part) co_return part;
        std::ranges::move(*part, std::back_inserter(all));
    }
    co_return all;
}

std::vector<std::string_view> texts_of(Chunk chunk)
{
    std::vector<std::string_view> lines;
    lines.reserve(chunk.size());
    for (const auto& cue : chunk) lines.push_back(cue.text);
    return lines;
}

// One chunk's request, timed as the chunk's work.
asio::awaitable<Result<Lines>> translate_chunk(const Translator& translator, Chunk chunk, std::size_t number,
                                               const std::string& prompt, const Extras& extras)
{
    Span span("translate chunk " + std::to_string(number));
    const auto lines = texts_of(chunk);
    co_return co_await ask(translator, lines, prompt, extras, true);
}

// What a chunk is sent with: the terms its lines use and, unless turned
// off, the cues just before it, their texts only: translations are added
// when the request starts.
Extras chunk_extras(const std::vector<Cue>& cues, Chunk chunk, const Guide& guide)
{
    const auto lines = texts_of(chunk);
    Extras extras{{}, terms::occurring(guide.terms, lines)};
    if (!guide.context) return extras;

    const auto begin = static_cast<std::size_t>(chunk.data() - cues.data());
    auto first = begin;
    std::size_t chars = 0;
    while (first > 0 && begin - first < max_context_cues) {
        chars += text::char_count(cues[first - 1].text);
        if (chars > max_context_chars) break;
        --first;
    }
    for (auto i = first; i < begin; ++i) extras.context.push_back({cues[i].text, std::nullopt});
    return extras;
}

// Gives the context lines of chunk `number` the translations made of them
// so far. Those of a chunk still in flight stay source text alone, so
// chunks never wait for each other.
void add_translations(Extras& extras, std::size_t number, std::span<const Chunk> chunks,
                      std::span<const std::optional<Lines>> results)
{
    // The context ends where the chunk begins: walk back through the
    // chunks before it, last line first.
    auto line = extras.context.size();
    for (auto before = number; before > 0 && line > 0; --before) {
        const auto& made = results[before - 1];
        for (auto j = chunks[before - 1].size(); j > 0 && line > 0; --j) {
            --line;
            if (made) extras.context[line].translation = (*made)[j - 1];
        }
    }
}

bool rate_limited(const Error& error)
{
    const auto* api = error.as<Error::Api>();
    return api && api->status == 429;
}

// Written on the blocking pool, from the checkpoint as it is now.
asio::awaitable<Result<void>> write_checkpoint(const fs::path& file, const Checkpoint& checkpoint)
{
    nlohmann::ordered_json json = checkpoint;
    auto write = [&file, json = std::move(json)] { return json_file::write(file, json); };
    co_return co_await blocking(std::move(write));
}

// A chunk the service refused for too many requests at once is asked again
// first, and the limit falls to the requests still running. With none
// running, fewer at once cannot help: the refusal is the answer.
Result<void> retry_when_rate_limited(Bounded& requests, std::size_t number, Error error)
{
    if (!rate_limited(error) || requests.running() == 0) return std::unexpected(std::move(error));
    requests.lower_to(requests.running());
    requests.retry_first(number);
    return {};
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Checkpoint& checkpoint)
{
    json = nlohmann::ordered_json::object();
    json["signature"] = checkpoint.signature;
    auto& chunks = json["chunks"] = nlohmann::ordered_json::object();
    for (const auto& [key, lines] : checkpoint.chunks) chunks[key] = lines;
}

void from_json(const nlohmann::json& json, Checkpoint& checkpoint)
{
    checkpoint.signature = json.at("signature").get<std::string>();
    checkpoint.chunks = json.at("chunks").get<std::map<std::string, Lines>>();
}

WithFallback::WithFallback(std::unique_ptr<Translator> primary, std::unique_ptr<Translator> secondary)
    : primary_(std::move(primary)), secondary_(std::move(secondary))
{
}

std::string WithFallback::label() const
{
    return primary_->label() + " then " + secondary_->label();
}

asio::awaitable<Result<std::string>> WithFallback::complete(const std::string& system,
                                                            const std::string& user) const
{
    auto reply = co_await primary_->complete(system, user);
    if (reply || !is_account_problem(reply.error())) co_return reply;
    co_return co_await secondary_->complete(system, user);
}

Result<std::unique_ptr<Translator>> build_one(const TranslateConfig& config, std::string_view provider,
                                              std::string_view model, const Secrets& secrets,
                                              http::OnWait on_wait)
{
    auto resolved = providers::resolve(provider, model, config.base_url, Role::Translation, secrets);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto key = resolved->key.value_or("");
    const auto& entry = *resolved->provider;
    if (entry.id == "gemini")
        return std::make_unique<Gemini>(std::move(key), std::move(resolved->model),
                                        std::move(resolved->base_url), std::move(on_wait));
    auto effort = reasoning_effort(entry.id, resolved->model, config.reasoning_effort);
    return std::make_unique<Chat>(Chat::Settings{std::string(entry.id), std::string(entry.name),
                                                 std::move(key), std::move(resolved->model),
                                                 std::move(resolved->base_url), std::move(effort)},
                                  std::move(on_wait));
}

// A usable fallback stands in for a primary that cannot be built, so a
// missing key for the main service does not stop the translation.
Result<std::unique_ptr<Translator>> build(const TranslateConfig& config, const Secrets& secrets,
                                          http::OnWait on_wait)
{
    auto primary = build_one(config, config.provider, config.model, secrets, on_wait);
    if (text::trim(config.fallback).empty() || config.fallback == config.provider) return primary;
    // The fallback always uses its service's default model.
    auto secondary = build_one(config, config.fallback, "", secrets, std::move(on_wait));
    if (primary && secondary)
        return std::make_unique<WithFallback>(std::move(*primary), std::move(*secondary));
    if (!primary && secondary) return secondary;
    return primary;
}

Result<std::string> system_prompt(const TranslateConfig& config, std::string_view language)
{
    std::string prompt(builtin_template);
    if (config.prompt_file) {
        auto file = read_whole_file(*config.prompt_file);
        if (!file)
            return std::unexpected(Error::config("Couldn't read " + path_text(*config.prompt_file) + ": " +
                                                 file.error().message()));
        prompt = std::move(*file);
    }
    replace_all(prompt, "{source}", source_name(language));
    replace_all(prompt, "{target}", config.target_language);
    return prompt;
}

std::vector<Chunk> chunk(const std::vector<Cue>& cues)
{
    std::vector<Chunk> chunks;
    std::size_t begin = 0;
    std::size_t weight = 0;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto cue_weight = text::char_count(cues[i].text) + weight_per_cue;
        const auto size = i - begin;
        if (size > 0 && (weight + cue_weight > max_chunk_weight || size >= max_chunk_cues)) {
            chunks.emplace_back(cues.data() + begin, size);
            begin = i;
            weight = 0;
        }
        weight += cue_weight;
    }
    if (begin < cues.size()) chunks.emplace_back(cues.data() + begin, cues.size() - begin);
    return chunks;
}

std::string chunk_key(std::size_t number, Chunk chunk, const Extras& extras)
{
    constexpr std::string_view nul("\0", 1);
    Sha256Builder digest;
    for (const auto& cue : chunk) digest.update(cue.text).update(nul);
    // A chunk sent alone keeps the key it always had.
    if (!extras.context.empty() || !extras.terms.empty()) {
        digest.update("\x1e");
        for (const auto& line : extras.context) digest.update(line.text).update(nul);
        digest.update("\x1e");
        for (const auto& term : extras.terms)
            digest.update(term.source).update(nul).update(term.translation).update(nul);
    }
    const auto bytes = digest.finish();
    return std::to_string(number) + ":" + to_hex(std::span(bytes).first(8));
}

asio::awaitable<Result<std::vector<std::string>>> translate_lines(const Translator& translator,
                                                                  std::span<const std::string_view> lines,
                                                                  const std::string& prompt,
                                                                  const Extras& extras)
{
    co_return co_await ask(translator, lines, prompt, extras, true);
}

asio::awaitable<Result<std::vector<Cue>>>
translate_cues(const Translator& translator, const std::vector<Cue>& cues, const std::string& prompt,
               const Guide& guide, std::uint64_t concurrency, Checkpoint& checkpoint,
               const std::filesystem::path& checkpoint_file, Progress progress)
{
    const auto wanted = signature(translator.label(), prompt);
    if (checkpoint.signature != wanted) checkpoint = Checkpoint{wanted, {}};

    const auto chunks = chunk(cues);
    std::vector<Extras> extras;
    std::vector<std::string> keys;
    std::vector<std::optional<Lines>> results(chunks.size());
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        extras.push_back(chunk_extras(cues, chunks[i], guide));
        keys.push_back(chunk_key(i, chunks[i], extras[i]));
        const auto stored = checkpoint.chunks.find(keys[i]);
        if (stored != checkpoint.chunks.end())
            results[i] = stored->second;
        else
            queue.push_back(i);
    }
    if (progress)
        progress(double(chunks.size() - queue.size()) / double(std::max<std::size_t>(chunks.size(), 1)));

    // Each finished chunk goes into the checkpoint file before the next
    // request starts, so a translation that stops keeps what it was sent.
    Bounded requests(concurrency);
    std::size_t finished = chunks.size() - queue.size();
    const Bounded::Work<Lines> request = [&](std::size_t number) {
        add_translations(extras[number], number, chunks, results);
        return translate_chunk(translator, chunks[number], number, prompt, extras[number]);
    };
    const Bounded::Finish<Lines> keep = [&](std::size_t number,
                                            Result<Lines> lines) -> asio::awaitable<Result<void>> {
        if (!lines) co_return retry_when_rate_limited(requests, number, std::move(lines.error()));
        checkpoint.chunks[keys[number]] = *lines;
        results[number] = std::move(*lines);
        ++finished;
        auto written = co_await write_checkpoint(checkpoint_file, checkpoint);
        if (progress) progress(double(finished) / double(chunks.size()));
        co_return written;
    };
    if (auto done = co_await requests.run(std::move(queue), request, keep); !done)
        co_return std::unexpected(std::move(done.error()));

    std::vector<Cue> translated;
    translated.reserve(cues.size());
    for (std::size_t i = 0; i < chunks.size(); ++i)
        for (std::size_t j = 0; j < chunks[i].size(); ++j)
            translated.push_back({chunks[i][j].start_ms, chunks[i][j].end_ms, std::move((*results[i])[j])});
    if (progress) progress(1.0);
    co_return translated;
}

} // namespace orvanta::translate
