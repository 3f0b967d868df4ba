/*
 * Tests the translation module: how the system prompt is built, how cues are cut into chunks and
 * keyed, how one model reply is read or split, when a second service takes over, and how
 * `translate_cues` drives chunks with a checkpoint. `FakeModel` stands in for a `Translator`: each
 * `complete` call parses the user message, records it under a mutex, asks a script for an `Answer`
 * and counts requests in flight. The `TranslateLines` and `TranslateCues` fixtures run the
 * coroutines to the end with `Runtime::block_on`. `TranslateCues` keeps one `checkpoint` and one
 * file per test, so a later run can resume from what an earlier one stored.
 */
#include "core/translate/translator.hpp"

#include "core/digest.hpp"
#include "core/json_file.hpp"
#include "core/runtime.hpp"
#include "support/cue_print.hpp"
#include "support/temp_dir.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace orvanta::translate {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;
using Lines = std::vector<std::string>;

// The lines a request carries, in its order.
Lines request_lines(const std::string& user)
{
    // `at("cues")` throws when the message has no "cues", so every user message sent to a
    // `FakeModel` must carry them; context and terms are not counted as lines.
    const auto request = nlohmann::json::parse(user);
    Lines lines;
    for (const auto& cue : request.at("cues")) lines.push_back(cue.at("text"));
    return lines;
}

// A well-formed reply translating each line as "T:" + line.
std::string reply_for(const Lines& lines)
{
    // Indices start at 1, as in the requests: {"a","b"} gives
    // [{"index":1,"text":"T:a"},{"index":2,"text":"T:b"}].
    auto translations = nlohmann::json::array();
    for (std::size_t i = 0; i < lines.size(); ++i)
        translations.push_back({{"index", i + 1}, {"text", "T:" + lines[i]}});
    return nlohmann::json{{"translations", translations}}.dump();
}

// What the fake service does with one request.
struct Answer
{
    // Either the raw reply text or the error that `complete` returns, after `delay`.
    Result<std::string> reply;
    std::chrono::milliseconds delay{0};
};

// A scripted language model. Records every request (the raw user message
// and its lines) and how many requests were running at once.
class FakeModel final : public Translator
{
  public:
    using Script = std::function<Answer(const Lines& lines)>;

    // With the default script every line comes back as "T:" + line. The default label "fake:model"
    // ends up in checkpoint signatures such as "fake:model|<digest>".
    explicit FakeModel(
        Script script = [](const Lines& lines) { return Answer{reply_for(lines)}; },
        std::string label = "fake:model")
        : script_(std::move(script)), label_(std::move(label))
    {
    }

    std::string label() const override { return label_; }

    asio::awaitable<Result<std::string>> complete(const std::string& system,
                                                  const std::string& user) const override
    {
        // Parsed before the lock, so a malformed user message throws before anything is recorded.
        const auto lines = request_lines(user);
        Answer answer;
        {
            // The script runs under the same lock, so scripts that keep state of their own (a
            // `first` flag, an `order` vector) need no locking.
            std::lock_guard lock(mutex_);
            systems.push_back(system);
            users.push_back(user);
            requests.push_back(lines);
            answer = script_(lines);
            // `running` is raised before the comparison, so `max_running` counts this request too:
            // a second request that starts while the first sleeps makes it 2.
            max_running = std::max(max_running, ++running);
        }
        // Counts down also when the request is dropped while it waits.
        struct Done
        {
            const FakeModel& model;
            // The destructor runs when the coroutine frame is destroyed, whether the reply was
            // returned or the wait was cut short, so `running` falls back to 0 after a
            // cancellation.
            ~Done()
            {
                std::lock_guard lock(model.mutex_);
                --model.running;
            }
        } done{*this};
        // A zero delay returns the answer without sleeping.
        if (answer.delay > 0ms) co_await sleep_for(answer.delay);
        co_return answer.reply;
    }

    // Public and mutable because `complete` is a const override and tests read the records
    // directly, after `block_on` has returned.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> systems, users;
    mutable std::vector<Lines> requests;
    mutable int running = 0, max_running = 0;

  private:
    Script script_;
    std::string label_;
};

// Cue i runs from i*1000 to i*1000+900 ms with text "c"+i, so cue 3 is 3000–3900 "c3". The texts
// are short, so only the 120-cue limit splits them.
std::vector<Cue> numbered_cues(std::size_t count)
{
    std::vector<Cue> cues;
    for (std::size_t i = 0; i < count; ++i)
        cues.push_back({i * 1000, i * 1000 + 900, "c" + std::to_string(i)});
    return cues;
}

// The chunk a request belongs to, for cues made by `numbered_cues` (short
// texts, so 120 cues to a chunk).
std::size_t chunk_of(const Lines& lines)
{
    // `substr(1)` drops the "c": a request starting with "c245" belongs to chunk 245/120 = 2. Only
    // the first line is read, so a split half that starts mid-chunk still maps to its chunk.
    return std::stoul(lines.front().substr(1)) / 120;
}

// The context lines a request carried: text and translation ("" for none).
std::vector<std::pair<std::string, std::string>> context_of(const std::string& user)
{
    // A request without "context" gives an empty list, and a context line without "translation"
    // gives "".
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : nlohmann::json::parse(user).value("context", nlohmann::json::array()))
        lines.emplace_back(line.at("text"), line.value("translation", ""));
    return lines;
}

// What a chunk starting at cue `begin` is sent with, as far as its key goes.
Extras context_before(const std::vector<Cue>& cues, std::size_t begin)
{
    // `begin` must be at least 10, or the unsigned subtraction wraps. The ten cues before `begin`
    // go in with no translation; `chunk_key` ignores context translations, so this matches the
    // stored key however the context was sent. Example: begin 240 gives c230 to c239.
    Extras extras;
    for (auto i = begin - 10; i < begin; ++i) extras.context.push_back({cues[i].text, std::nullopt});
    return extras;
}

// The term instructions a request carried.
std::vector<std::string> terms_of(const std::string& user)
{
    // A request without "terms" gives an empty list.
    return nlohmann::json::parse(user).value("terms", std::vector<std::string>{});
}

// ---------------------------------------------------------------- prompt

TEST(SystemPrompt, BuiltInTemplateIsExact)
{
    // Naming the placeholders themselves leaves the template as it is.
    TranslateConfig config;
    // Passing the placeholders themselves as the languages leaves them in place, so the size and
    // digest pin the built-in template text exactly.
    config.target_language = "{target}";
    const auto prompt = system_prompt(config, "{source}");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->size(), 1102u);
    EXPECT_EQ(to_hex(sha256(*prompt)), "d0ac04d4f110fac8fd3da17de4bef932051199b9d6e5f4885bf935278a4c5387");
}

TEST(SystemPrompt, NamesTheSourceLanguageAndInsertsTheTarget)
{
    // Codes and names are trimmed and matched without regard to case; an unknown value such as
    // "sn" or " Klingon " is used as given, spaces included.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" JA ", "Japanese"}, {"jpn", "Japanese"}, {"KOR", "Korean"}, {"zh", "Chinese"},
        {"eng", "English"},   {"Spa", "Spanish"},  {"fr", "French"},  {"deu", "German"},
        {"th", "Thai"},       {" thai ", "Thai"},  {"sn", "sn"},      {" Klingon ", " Klingon "},
    };
    TranslateConfig config;
    // The target is inserted untrimmed, which is why the expected text has two spaces before
    // "Brazilian".
    config.target_language = " Brazilian Portuguese";
    for (auto [language, name] : cases) {
        const auto prompt = system_prompt(config, language);
        ASSERT_TRUE(prompt);
        EXPECT_TRUE(prompt->starts_with("Translate " + std::string(name) +
                                        " subtitle dialogue into natural, concise  Brazilian Portuguese for"))
            << language;
    }
}

TEST(SystemPrompt, PromptFileIsUsedWholeOrReported)
{
    TempDir dir;
    TranslateConfig config;
    config.target_language = "English";
    config.prompt_file = dir / "prompt.txt";
    // The file is used whole, with its leading newline and trailing spaces, and every occurrence
    // of each placeholder is replaced: "ko" becomes "Korean" twice.
    write_file(*config.prompt_file, "\n  {source} to {target}, {source} again \n");
    EXPECT_EQ(system_prompt(config, "ko"), "\n  Korean to English, Korean again \n");

    // An unreadable prompt file is a `Config` error whose message gives the path and the system's
    // reason.
    config.prompt_file = dir / "missing.txt";
    const auto missing = system_prompt(config, "ko");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<Error::Config>());
    EXPECT_EQ(missing.error().display(),
              "Couldn't read " + (dir / "missing.txt").string() + ": No such file or directory");
}

// ---------------------------------------------------------------- chunks

TEST(Chunks, SplitByCountAndWeight)
{
    const auto cues_of = [](std::size_t count, std::string text) {
        return std::vector<Cue>(count, Cue{0, 1, std::move(text)});
    };
    auto mixed = cues_of(3, "short");
    // A 7000-character cue goes in at index 1, above the 6,000 weight limit, so it gets a chunk of
    // its own: "short", the heavy cue, then the two other "short" cues.
    mixed.insert(mixed.begin() + 1, Cue{0, 1, std::string(7000, 'x')});

    struct Case
    {
        const char* name;
        std::vector<Cue> cues;
        std::vector<std::size_t> sizes;
    };
    // 300 cues of 10 characters fall to the count limit: 120, 120, 60. With 200-character cues, 27
    // cues are only 5,400 characters yet a chunk holds 26, so a cue weighs more than its text. 200
    // "あ" are 600 bytes in UTF-8 and still split 26/24, so weight counts characters, not bytes.
    const Case cases[] = {
        {"120 cues at most", cues_of(300, std::string(10, 'a')), {120, 120, 60}},
        {"weight 6,000 at most", cues_of(50, std::string(200, 'a')), {26, 24}},
        {"weight counts characters",
         cues_of(50,
                 [] {
                     std::string s;
                     for (int i = 0; i < 200; ++i) s += "あ";
                     return s;
                 }()),
         {26, 24}},
        {"a heavy cue stands alone", mixed, {1, 1, 2}},
        {"no cues", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> sizes;
        // `next` walks the source array: each piece must start where the previous one ended, so
        // chunks are gapless views into `c.cues`, not copies.
        const Cue* next = c.cues.data();
        for (auto piece : chunk(c.cues)) {
            EXPECT_EQ(piece.data(), next) << c.name << ": chunks are consecutive views of the cues";
            next += piece.size();
            sizes.push_back(piece.size());
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST(Chunks, KeyIsNumberAndDigestOfTheTexts)
{
    const std::vector<Cue> cues = {{0, 1, "a"}, {5, 9, "b"}};
    // SHA-256 of "a\0b\0".
    EXPECT_EQ(chunk_key(0, cues), "0:8fb20ef63ced4145");
    // Only the chunk number prefix changes with the index; the digest depends on the texts alone.
    EXPECT_EQ(chunk_key(12, cues), "12:8fb20ef63ced4145");
    // The texts are joined with separators, so "ab" + "" does not collide with "a" + "b".
    const std::vector<Cue> joined = {{0, 1, "ab"}, {5, 9, ""}};
    EXPECT_NE(chunk_key(0, joined), chunk_key(0, cues));

    // What goes with the texts counts, but not whether the context was
    // translated yet.
    const Extras source_only{{{"before", std::nullopt}}, {}};
    const Extras translated{{{"before", "BEFORE"}}, {}};
    // The context translation is left out of the key, so a chunk stored with a source-only context
    // is found again when its context comes translated, and the other way round.
    EXPECT_EQ(chunk_key(1, cues, source_only), chunk_key(1, cues, translated));
    // Having any context, or any terms, changes the key, so a chunk is redone when what is sent
    // with it changes.
    EXPECT_NE(chunk_key(1, cues, source_only), chunk_key(1, cues));
    EXPECT_NE(chunk_key(1, cues, Extras{{}, {{"a", "A"}}}), chunk_key(1, cues));
}

// ---------------------------------------------------------------- replies

class TranslateLines : public ::testing::Test
{
  protected:
    Runtime rt;

    // The lines are passed as `string_view`s, so the strings they point to must outlive the call;
    // the prompt is always "the prompt".
    Result<Lines> run(const Translator& model, std::vector<std::string_view> lines, const Extras& extras = {})
    {
        return rt.block_on(translate_lines(model, lines, "the prompt", extras));
    }
};

TEST_F(TranslateLines, SendsNumberedLinesWithThePrompt)
{
    FakeModel model;
    const auto result = run(model, {"one", "tw\"o", "drei ü"});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (Lines{"T:one", "T:tw\"o", "T:drei ü"}));
    ASSERT_EQ(model.users.size(), 1u);
    EXPECT_EQ(model.systems[0], "the prompt");
    // Lines are numbered from 1 in the order given; the quote is escaped and "ü" stays as UTF-8.
    EXPECT_EQ(model.users[0], R"({"cues":[{"index":1,"text":"one"},{"index":2,"text":"tw\"o"},)"
                              R"({"index":3,"text":"drei ü"}]})");
}

TEST_F(TranslateLines, ReadsRepliesByIndex)
{
    // Each reply answers the three lines "a", "b", "c"; a reply that cannot
    // be read makes the driver split, which this model refuses.
    const std::pair<std::string, std::optional<Lines>> cases[] = {
        {"Sure! Here it "
         "is:\n```json\n{\"translations\":[{\"index\":1,\"text\":\"A\"},{\"index\":2,\"text\":\"B\"},"
         "{\"index\":3,\"text\":\"C\"}]}\n```\nEnjoy.",
         Lines{"A", "B", "C"}},
        {R"({"translations":[{"index":2,"text":"B"},{"index":1,"text":"A"},{"index":3,"text":"C"}]})",
         Lines{"A", "B", "C"}},
        {R"({"translations":[{"index":0,"text":"zero"},{"index":1,"text":"A"},{"index":2,"text":"B"},)"
         R"({"index":3,"text":"C"},{"index":4,"text":"four"}]})",
         Lines{"A", "B", "C"}},
        {R"({"translations":[{"index":1,"text":"A"},{"index":2,"text":"B"},{"index":2,"text":" B2 "},)"
         R"({"index":3,"text":"C"}]})",
         Lines{"A", "B2", "C"}},
        // Elements with a fractional, textual or negative index, a blank or
        // non-text "text", or no object shape are skipped.
        {R"({"translations":[{"index":1,"text":"A"},{"index":2,"text":"B"},{"index":3,"text":"C"},)"
         R"({"index":1.0,"text":"x"},{"index":"2","text":"x"},{"index":-3,"text":"x"},{"index":1,"text":"  "},)"
         R"({"index":2,"text":7},"junk",[3,"x"]]})",
         Lines{"A", "B", "C"}},
        {R"({"translations":[{"index":1.0,"text":"A"},{"index":2,"text":"B"},{"index":3,"text":"C"}]})",
         std::nullopt},
        {R"({"translations":[{"index":1,"text":"A"},{"index":3,"text":"C"}]})", std::nullopt},
        {R"({"translations":{"1":"A","2":"B","3":"C"}})", std::nullopt},
        {R"([{"index":1,"text":"A"},{"index":2,"text":"B"},{"index":3,"text":"C"}])", std::nullopt},
        {"I can't help with that.", std::nullopt},
        {"", std::nullopt},
    };
    // The cases show what the reader accepts: JSON inside a fenced block amid prose, any order of
    // indices, indices outside 1..3 dropped, a duplicate index where the later, trimmed text wins,
    // and malformed elements skipped. A line left without a usable entry, another shape of
    // "translations", or no JSON at all makes the reply unreadable.
    for (const auto& [reply, want] : cases) {
        bool first = true;
        // The init-capture copies `reply` into the script.
        FakeModel model([&, reply = reply](const Lines&) {
            // `std::exchange` returns the old flag and clears it: the first request gets `reply`,
            // every later one fails with "split", so an unreadable reply shows up as that error.
            if (!std::exchange(first, false)) return Answer{std::unexpected(Error::other("split"))};
            return Answer{reply};
        });
        const auto result = run(model, {"a", "b", "c"});
        if (want) {
            ASSERT_TRUE(result) << reply << "\n" << result.error().display();
            EXPECT_EQ(*result, *want) << reply;
        } else {
            ASSERT_FALSE(result) << reply;
            EXPECT_EQ(result.error().display(), "split") << reply;
        }
    }
}

TEST_F(TranslateLines, SplitsAnUnreadableReplyIntoHalvesNumberedAfresh)
{
    // The first answer leaves out line 3 of 5; the halves are answered.
    FakeModel model([](const Lines& lines) {
        if (lines.size() == 5)
            return Answer{R"({"translations":[{"index":1,"text":"x"},{"index":2,"text":"x"},)"
                          R"({"index":4,"text":"x"},{"index":5,"text":"x"}]})"};
        return Answer{reply_for(lines)};
    });
    const auto result = run(model, {"1", "2", "3", "4", "5"});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (Lines{"T:1", "T:2", "T:3", "T:4", "T:5"}));
    // Five lines split into a first half of three and a second of two; each half is numbered from
    // 1 again and sent in order.
    ASSERT_EQ(model.users.size(), 3u);
    EXPECT_EQ(model.users[1],
              R"({"cues":[{"index":1,"text":"1"},{"index":2,"text":"2"},{"index":3,"text":"3"}]})");
    EXPECT_EQ(model.users[2], R"({"cues":[{"index":1,"text":"4"},{"index":2,"text":"5"}]})");
}

TEST_F(TranslateLines, SplitsDownToSingleLinesThenFails)
{
    // Only one line ever comes back unreadable: the split narrows to it.
    FakeModel model([](const Lines& lines) {
        // Any request holding "bad" gets the reply "no", which is not JSON.
        if (std::ranges::find(lines, "bad") != lines.end()) return Answer{"no"};
        return Answer{reply_for(lines)};
    });
    const auto result = run(model, {"1", "2", "bad", "4"});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Other>());
    // Once a single line cannot be read, the split ends with an `Other` error carrying this fixed
    // message.
    EXPECT_EQ(result.error().display(), "The translation model sent an answer Orvanta couldn't read");
    // [1 2 bad 4] -> [1 2] ok, [bad 4] -> [bad] fails; [4] is never asked.
    std::vector<std::size_t> sizes;
    for (const auto& request : model.requests) sizes.push_back(request.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2, 2, 1}));
}

TEST_F(TranslateLines, ContextAndTermsGoBeforeTheLinesAndThePromptSaysWhatTheyAre)
{
    FakeModel model;
    const Extras extras{{{"前の行", "The line before"}, {"まだ", std::nullopt}}, {{"田中", "Tanaka"}}};
    ASSERT_TRUE(run(model, {"田中です"}, extras));
    EXPECT_EQ(model.users[0],
              R"({"context":[{"text":"前の行","translation":"The line before"},{"text":"まだ"}],)"
              R"("terms":["Always translate 田中 as Tanaka"],"cues":[{"index":1,"text":"田中です"}]})");
    // Context lines with no translation leave out "translation"; each term becomes an "Always
    // translate X as Y" instruction; context and terms come before the cues, and the prompt gets
    // an explanation appended after a newline.
    EXPECT_TRUE(model.systems[0].starts_with("the prompt\nThe request may also hold \"context\""))
        << model.systems[0];
    EXPECT_NE(model.systems[0].find("never translate them again"), std::string::npos);
}

TEST_F(TranslateLines, ALineThatLostANumberOrATermIsAskedAgainOnceInItsHalf)
{
    const Lines source = {"3時に来て", "田中さんは？", "はい", "１，０００円"};
    const Extras extras{{}, {{"田中", "Tanaka"}}};
    // Each case answers the first request with `first` and any later one
    // with `again`; "-" marks an answer that cannot be read.
    struct Case
    {
        std::string name;
        Lines first;
        std::string again;
        std::vector<std::size_t> sizes; // of the requests made
        Lines result;
    };
    // A line whose source has a number the answer lost, or a term whose translation is missing,
    // sends its half once more. The second case shows "1000 yen" passing for "１，０００円", so
    // full-width digits and the comma don't count as a lost number. The retry answer is kept even
    // if it still lacks the term. When the retry cannot be read it is split once more, and when
    // that fails too the first answers stand.
    const Case cases[] = {
        {"all kept: one request",
         {"Come at 3", "And Tanaka?", "Yes", "1,000 yen"},
         "",
         {4},
         {"Come at 3", "And Tanaka?", "Yes", "1,000 yen"}},
        {"a lost number: its half again",
         {"Come at three", "And Tanaka?", "Yes", "1000 yen"},
         "Come at 3",
         {4, 2},
         {"Come at 3", "Come at 3", "Yes", "1000 yen"}},
        {"a lost term: its half again, kept as it comes",
         {"Come at 3", "And Mr. Tanak?", "Yes", "1,000 yen"},
         "again",
         {4, 2},
         {"again", "again", "Yes", "1,000 yen"}},
        {"a second answer that cannot be read keeps the first",
         {"Come at 3", "And him?", "Yes", "1,000 yen"},
         "-",
         {4, 2, 1},
         {"Come at 3", "And him?", "Yes", "1,000 yen"}},
    };
    for (const auto& c : cases) {
        FakeModel model([&](const Lines& lines) {
            // The first request is told apart by carrying all four lines; retries carry a half.
            if (lines.size() == source.size()) {
                auto translations = nlohmann::json::array();
                for (std::size_t i = 0; i < lines.size(); ++i)
                    translations.push_back({{"index", i + 1}, {"text", c.first[i]}});
                return Answer{nlohmann::json{{"translations", translations}}.dump()};
            }
            // "-" is not JSON, so such an answer cannot be read.
            if (c.again == "-") return Answer{"-"};
            auto translations = nlohmann::json::array();
            for (std::size_t i = 0; i < lines.size(); ++i)
                translations.push_back({{"index", i + 1}, {"text", c.again}});
            return Answer{nlohmann::json{{"translations", translations}}.dump()};
        });
        const auto result = run(model, {source.begin(), source.end()}, extras);
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(*result, c.result) << c.name;
        std::vector<std::size_t> sizes;
        for (const auto& request : model.requests) sizes.push_back(request.size());
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST_F(TranslateLines, ServiceErrorsAreNeverSplitOrRepeated)
{
    FakeModel refusing([](const Lines&) {
        return Answer{std::unexpected(Error::api({"xai", "xAI"}, 500, "down"))};
    });
    // A service error is returned as it came, after exactly one request: no split and no repeat.
    const auto refused = run(refusing, {"1", "2", "3"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().as<Error::Api>()->status, 500);
    EXPECT_EQ(refusing.requests.size(), 1u);

    // An error while splitting stops before the second half.
    FakeModel failing_half([](const Lines& lines) {
        // The full four lines get a garbled answer, so the driver splits; the first half gets a
        // 402 and the second half is never sent, making two requests.
        if (lines.size() == 4) return Answer{"garbled"};
        return Answer{std::unexpected(Error::api({"xai", "xAI"}, 402, "pay"))};
    });
    const auto half = run(failing_half, {"1", "2", "3", "4"});
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().as<Error::Api>()->status, 402);
    EXPECT_EQ(failing_half.requests.size(), 2u);
}

// ---------------------------------------------------------------- fallback

TEST(WithFallback, TriesTheSecondServiceOnlyForAccountProblems)
{
    Runtime rt;
    struct Case
    {
        Error primary;
        bool falls_back;
    };
    // Payment, key, permission and rate-limit statuses and a missing key move on to the second
    // service; a server error, a bad request or any other error is returned from the first
    // untouched.
    const Case cases[] = {
        {Error::api({"xai", "xAI"}, 402, "pay"), true},
        {Error::api({"xai", "xAI"}, 401, "key"), true},
        {Error::api({"xai", "xAI"}, 403, "no"), true},
        {Error::api({"xai", "xAI"}, 429, "slow"), true},
        {Error::missing_key("xai"), true},
        {Error::api({"xai", "xAI"}, 500, "down"), false},
        {Error::api({"xai", "xAI"}, 400, "bad"), false},
        {Error::other("odd"), false},
    };
    for (const auto& c : cases) {
        auto primary = std::make_unique<FakeModel>(
            [&](const Lines&) { return Answer{std::unexpected(c.primary)}; }, "xai:grok-4.5");
        auto secondary = std::make_unique<FakeModel>([](const Lines&) { return Answer{"second"}; },
                                                     "gemini:gemini-flash-latest");
        // The reference is taken before the pointer moves into `both`, which keeps the object
        // alive, so its records can still be read.
        const auto& used = *secondary;
        const WithFallback both(std::move(primary), std::move(secondary));
        // The label joins the two services' labels with " then ".
        EXPECT_EQ(both.label(), "xai:grok-4.5 then gemini:gemini-flash-latest");

        const auto reply = rt.block_on(both.complete("sys", R"({"cues":[{"index":1,"text":"x"}]})"));
        if (c.falls_back) {
            EXPECT_EQ(reply, "second") << c.primary.display();
            ASSERT_EQ(used.users.size(), 1u);
            EXPECT_EQ(used.systems[0], "sys");
        } else {
            ASSERT_FALSE(reply) << c.primary.display();
            EXPECT_EQ(reply.error().display(), c.primary.display());
            EXPECT_TRUE(used.users.empty());
        }
    }

    // The secondary's failure is the answer.
    const WithFallback both(std::make_unique<FakeModel>([](const Lines&) {
                                return Answer{std::unexpected(Error::missing_key("xai"))};
                            }),
                            std::make_unique<FakeModel>([](const Lines&) {
                                return Answer{std::unexpected(Error::api({"gemini", "Gemini"}, 500, "x"))};
                            }));
    // When both fail, the second service's error is the result, not the first's.
    const auto reply = rt.block_on(both.complete("sys", R"({"cues":[]})"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().as<Error::Api>()->service.id, "gemini");
    EXPECT_EQ(reply.error().as<Error::Api>()->service.name, "Gemini");
}

// ---------------------------------------------------------------- translate_cues

class TranslateCues : public ::testing::Test
{
  protected:
    Runtime rt;
    TempDir dir;
    // Each test gets its own temporary directory, so no checkpoint survives from another test.
    std::filesystem::path file = dir / "translation.json";
    // Passed to every `translate_cues` call and updated by it; tests reset it to `{}` or reload it
    // with `stored()` to choose between a fresh run and a resumed one.
    Checkpoint checkpoint;
    std::vector<double> progress;
    Guide guide;

    Result<std::vector<Cue>> run(const Translator& model, const std::vector<Cue>& cues,
                                 std::uint64_t concurrency, const std::string& prompt = "prompt")
    {
        // Cleared so `progress` holds only this run's fractions.
        progress.clear();
        return rt.block_on(translate_cues(model, cues, prompt, guide, concurrency, checkpoint, file,
                                          [this](double fraction) { progress.push_back(fraction); }));
    }

    // A missing or unreadable file reads as an empty `Checkpoint`.
    Checkpoint stored() const { return json_file::read<Checkpoint>(file).value_or(Checkpoint{}); }
};

TEST_F(TranslateCues, TranslatesEveryChunkKeepingTimesAndWritesTheCheckpoint)
{
    FakeModel model;
    const auto cues = numbered_cues(250);
    // 250 cues make chunks of 120, 120 and 10, hence three requests.
    const auto result = run(model, cues, 8);
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_EQ(result->size(), cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i)
        EXPECT_EQ((*result)[i], (Cue{cues[i].start_ms, cues[i].end_ms, "T:" + cues[i].text}));

    EXPECT_EQ(model.requests.size(), 3u);
    // Five fractions: 0 at the start, one after each of the three chunks, so `progress[3]` is
    // already 1.0, and a final 1.0.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress[3], 1.0);
    EXPECT_EQ(progress.back(), 1.0);

    // The signature is the model label, "|", and the hex SHA-256 of the prompt.
    EXPECT_EQ(checkpoint.signature, "fake:model|" + to_hex(sha256("prompt")));
    const auto chunks = chunk(cues);
    ASSERT_EQ(checkpoint.chunks.size(), 3u);
    // Chunk 2 starts at cue 240, so its key includes c230 to c239 as context; its first stored
    // translation is "T:c240".
    EXPECT_EQ(checkpoint.chunks.at(chunk_key(2, chunks[2], context_before(cues, 240))).front(), "T:c240");
    EXPECT_EQ(stored(), checkpoint);
    const auto text = read_file(file);
    EXPECT_TRUE(
        text.starts_with(R"({"signature":"fake:model|)" + to_hex(sha256("prompt")) + R"(","chunks":{"0:)"))
        << text;
}

TEST_F(TranslateCues, NoCuesMeansNoRequest)
{
    FakeModel model;
    const auto result = run(model, {}, 8);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(model.requests.empty());
    // Even without cues, progress is reported at 0 and at 1.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
}

TEST_F(TranslateCues, ConcurrencyLimitsRequestsInFlight)
{
    // A concurrency of 0 behaves as 1. The 20 ms delay lets requests overlap whenever the limit
    // allows.
    for (auto [concurrency, most] : {std::pair{0, 1}, {1, 1}, {2, 2}}) {
        FakeModel model([](const Lines& lines) { return Answer{reply_for(lines), 20ms}; });
        checkpoint = {};
        // 500 cues make four chunks of 120 and one of 20, hence five requests.
        ASSERT_TRUE(run(model, numbered_cues(500), concurrency));
        EXPECT_EQ(model.requests.size(), 5u);
        EXPECT_EQ(model.max_running, most) << "concurrency " << concurrency;
    }
}

TEST_F(TranslateCues, ResumesWithTheMissingChunksOnlyWhileTheSettingsMatch)
{
    const auto cues = numbered_cues(360);
    FakeModel failing([](const Lines& lines) {
        // Chunk 2 covers cues 240 to 359; with concurrency 1, chunks 0 and 1 finish and are stored
        // before it fails.
        if (chunk_of(lines) == 2) return Answer{std::unexpected(Error::api({"xai", "xAI"}, 500, "down"))};
        return Answer{reply_for(lines)};
    });
    const auto failed = run(failing, cues, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().as<Error::Api>()->status, 500);
    EXPECT_EQ(stored().chunks.size(), 2u);

    // The next run starts from the file, as the pipeline does.
    checkpoint = stored();
    FakeModel model;
    ASSERT_TRUE(run(model, cues, 4));
    ASSERT_EQ(model.requests.size(), 1u);
    EXPECT_EQ(chunk_of(model.requests[0]), 2u);
    // Two of the three chunks come from the checkpoint, so progress starts at 2/3.
    EXPECT_DOUBLE_EQ(progress.front(), 2.0 / 3.0);
    // Its context comes translated from the stored chunk before it.
    EXPECT_EQ(context_of(model.users[0]).back(), (std::pair<std::string, std::string>{"c239", "T:c239"}));

    // Another target language means another prompt: everything again.
    checkpoint = stored();
    FakeModel again;
    // The new prompt changes the signature, so nothing in the checkpoint is reused and all three
    // chunks are requested again.
    ASSERT_TRUE(run(again, cues, 4, "prompt into German"));
    EXPECT_EQ(again.requests.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(stored().chunks.size(), 3u);
    EXPECT_EQ(stored().signature, "fake:model|" + to_hex(sha256("prompt into German")));
}

TEST_F(TranslateCues, AChunkCarriesTheCuesBeforeItWithTheTranslationsMadeSoFar)
{
    const auto cues = numbered_cues(240);
    std::vector<std::pair<std::string, std::string>> translated_context, source_context;
    for (int i = 110; i < 120; ++i) {
        const auto text = "c" + std::to_string(i);
        translated_context.emplace_back(text, "T:" + text);
        source_context.emplace_back(text, "");
    }

    // One at a time, chunk 1 follows a translated chunk 0.
    FakeModel model;
    // With one request at a time, chunk 1 is sent after chunk 0 is translated, so its context of
    // c110 to c119 carries translations; chunk 0 has nothing before it.
    ASSERT_TRUE(run(model, cues, 1));
    ASSERT_EQ(model.users.size(), 2u);
    EXPECT_TRUE(context_of(model.users[0]).empty());
    EXPECT_EQ(context_of(model.users[1]), translated_context);

    // Side by side, chunk 1 does not wait for chunk 0: its context is the
    // source alone.
    checkpoint = {};
    // Chunk 0 is held back 100 ms, so chunk 1 is sent while it runs.
    FakeModel slow_first([](const Lines& lines) {
        return Answer{reply_for(lines), chunk_of(lines) == 0 ? 100ms : 0ms};
    });
    ASSERT_TRUE(run(slow_first, cues, 2));
    ASSERT_EQ(slow_first.users.size(), 2u);
    EXPECT_EQ(context_of(slow_first.users[1]), source_context);
    EXPECT_EQ(slow_first.max_running, 2);

    // With context turned off in the guide, chunk 1 carries no context at all.
    guide.context = false;
    checkpoint = {};
    FakeModel without;
    ASSERT_TRUE(run(without, cues, 1));
    EXPECT_TRUE(context_of(without.users[1]).empty());
}

TEST_F(TranslateCues, ContextIsAtMostTenCuesOfAThousandCharacters)
{
    // 130 cues make chunks of 120 and 10. Five characters a cue fit ten context cues; at 150
    // characters six fit (900) and a seventh would make 1,050; a single 1,001-character cue is
    // already over the limit, so none goes.
    for (auto [length, lines] : {std::pair<std::size_t, std::size_t>{5, 10}, {150, 6}, {1001, 0}}) {
        const std::vector<Cue> cues(130, Cue{0, 1, std::string(length, 'x')});
        checkpoint = {};
        FakeModel model;
        ASSERT_TRUE(run(model, cues, 1));
        ASSERT_GE(model.users.size(), 2u);
        EXPECT_EQ(context_of(model.users[1]).size(), lines) << length << " characters a cue";
    }
}

TEST_F(TranslateCues, EachChunkIsSentTheTermsItUsesAndAChangedTermRedoesOnlyItsChunks)
{
    std::vector<terms::Term> list;
    // Ten thousand terms that no cue uses: none of them may be sent with any chunk.
    for (int i = 0; i < 10000; ++i) list.push_back({"word" + std::to_string(i), "W" + std::to_string(i)});
    list.push_back({"c150", "C150"}); // in chunk 1 only
    // "c7" is found inside c7 and c70 to c79 as text, so matching is by substring.
    list.push_back({"c7", "C7"});     // in c7 and c70 to c79, all of chunk 0
    guide.terms = list;
    const auto cues = numbered_cues(240);
    FakeModel model;
    ASSERT_TRUE(run(model, cues, 1));
    ASSERT_EQ(model.users.size(), 2u) << "no term was lost, so nothing was asked again";
    EXPECT_EQ(terms_of(model.users[0]), (std::vector<std::string>{"Always translate c7 as C7"}));
    EXPECT_EQ(terms_of(model.users[1]), (std::vector<std::string>{"Always translate c150 as C150"}));

    // Changing c7's translation changes the key of chunk 0 alone, so only chunk 0 is requested
    // again, carrying the new instruction.
    list.back().translation = "c7";
    FakeModel again;
    ASSERT_TRUE(run(again, cues, 1));
    ASSERT_EQ(again.requests.size(), 1u);
    EXPECT_EQ(chunk_of(again.requests[0]), 0u);
    EXPECT_EQ(terms_of(again.users[0]), (std::vector<std::string>{"Always translate c7 as c7"}));
}

TEST_F(TranslateCues, ChangedTextsAreRequestedAgainAndOtherEntriesKept)
{
    auto cues = numbered_cues(240);
    FakeModel first;
    ASSERT_TRUE(run(first, cues, 2));
    // An entry no chunk of these cues maps to; it must still be in the file after the next run.
    checkpoint.chunks["9:0000000000000000"] = {"left alone"};

    // Cue 130 is the eleventh line of chunk 1, so only chunk 1's key changes, and
    // `requests[0][10]` is the edited line.
    cues[130].text = "edited";
    FakeModel second;
    const auto result = run(second, cues, 2);
    ASSERT_TRUE(result);
    ASSERT_EQ(second.requests.size(), 1u);
    EXPECT_EQ(second.requests[0][10], "edited");
    EXPECT_EQ((*result)[130].text, "T:edited");
    EXPECT_EQ(stored().chunks.size(), 4u) << "both versions of chunk 1 and the unrelated entry";
}

TEST_F(TranslateCues, FirstErrorComesAfterTheChunksInFlightFinish)
{
    // With concurrency 3, chunks 0 to 2 start together: chunk 0 fails at once, chunk 1 fails after
    // 30 ms, and chunk 2 succeeds after 60 ms.
    FakeModel model([](const Lines& lines) {
        switch (chunk_of(lines)) {
        case 0:
            return Answer{std::unexpected(Error::api({"xai", "xAI"}, 500, "first"))};
        case 1:
            return Answer{std::unexpected(Error::network(CURLE_COULDNT_CONNECT)), 30ms};
        default:
            return Answer{reply_for(lines), 60ms};
        }
    });
    const auto result = run(model, numbered_cues(600), 3);
    ASSERT_FALSE(result);
    // The first error is the one returned, though the run waits for chunks 1 and 2 to finish.
    EXPECT_EQ(result.error().display(), Error::api({"xai", "xAI"}, 500, "first").display());
    EXPECT_EQ(model.requests.size(), 3u) << "no chunk starts after an error";
    const auto cues = numbered_cues(600); // the chunks point into it
    const auto chunks = chunk(cues);
    EXPECT_EQ(stored().chunks.size(), 1u);
    // The chunk that succeeded while the error was pending is still stored.
    EXPECT_TRUE(stored().chunks.contains(chunk_key(2, chunks[2], context_before(cues, 240))));
}

TEST_F(TranslateCues, RateLimitLowersTheConcurrencyAndRetriesTheChunkFirst)
{
    // Chunk 1 is refused at once while 0, 2 and 3 take a while.
    std::vector<std::size_t> order;
    bool limited = false;
    // Every chunk takes 40 ms except the first attempt of chunk 1, which is refused at once with a
    // rate-limit error.
    FakeModel model([&](const Lines& lines) {
        const auto number = chunk_of(lines);
        order.push_back(number);
        if (number == 1 && !std::exchange(limited, true))
            return Answer{std::unexpected(Error::api({"xai", "xAI"}, 429, "slow down"))};
        return Answer{reply_for(lines), 40ms};
    });
    const auto result = run(model, numbered_cues(840), 4);
    ASSERT_TRUE(result) << result.error().display();
    // Chunk 1 is tried again before chunk 4 and the ones after it.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 1, 4, 5, 6}));
    EXPECT_EQ(model.max_running, 3) << "the limit fell to the three chunks left running";
}

TEST_F(TranslateCues, RateLimitWithNothingElseInFlightFails)
{
    // Every request is rate-limited; once no other chunk is in flight, the 429 is returned as the
    // result.
    FakeModel model([](const Lines&) {
        return Answer{std::unexpected(Error::api({"xai", "xAI"}, 429, "slow down"))};
    });
    const auto result = run(model, numbered_cues(240), 4);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().as<Error::Api>()->status, 429);
}

TEST_F(TranslateCues, CheckpointWriteFailureEndsTheTranslation)
{
    // A regular file sits where the checkpoint's directory should be, so writing the checkpoint
    // fails.
    write_file(dir / "plain", "a file where a directory should be");
    file = dir / "plain" / "translation.json";
    FakeModel model;
    // With concurrency 1, the failed write after chunk 0 stops the run before chunk 1 is sent.
    const auto result = run(model, numbered_cues(360), 1);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Io>());
    EXPECT_EQ(model.requests.size(), 1u);
    EXPECT_EQ(checkpoint.chunks.size(), 1u) << "the finished chunk is kept in memory";
}

TEST_F(TranslateCues, DroppingTheTranslationEndsEveryRequestAndKeepsAValidFile)
{
    // Chunk 0 answers at once; the others wait for as long as they are let.
    FakeModel model([](const Lines& lines) {
        // Chunk 0 answers at once; each other chunk sleeps for an hour, so only cancellation can
        // end them.
        if (chunk_of(lines) == 0) return Answer{reply_for(lines)};
        return Answer{reply_for(lines), 1h};
    });
    CancelToken token;
    const auto cues = numbered_cues(600);
    const auto started = std::chrono::steady_clock::now();
    const auto result = rt.block_on(until_cancelled(
        token, translate_cues(model, cues, "prompt", {}, 4, checkpoint, file, [&](double fraction) {
            // The first fraction above 0 comes after chunk 0 is stored, so the token is cancelled
            // while chunks 1 to 3 are still waiting.
            if (fraction > 0) token.cancel();
        })));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Cancelled>());
    // The run ends well within the hour of the waiting requests, so cancellation cuts their sleeps
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(model.running, 0) << "requests outlived the translation";
    const auto saved = stored();
    EXPECT_EQ(saved.chunks.size(), 1u);
    // This call passes an empty guide, not the fixture's, so chunk 0 is keyed with no extras.
    EXPECT_TRUE(saved.chunks.contains(chunk_key(0, chunk(cues)[0])));
}

TEST(CheckpointFile, ReadsOnlyItsOwnShape)
{
    TempDir dir;
    const auto file = dir / "translation.json";
    const Checkpoint checkpoint{"x:y|abc", {{"1:ff", {"b"}}, {"0:ee", {"a", "c"}}}};
    ASSERT_TRUE(json_file::write(file, checkpoint));
    // Chunk keys come out sorted whatever the order they were given in.
    EXPECT_EQ(read_file(file), R"({"signature":"x:y|abc","chunks":{"0:ee":["a","c"],"1:ff":["b"]}})");
    EXPECT_EQ(json_file::read<Checkpoint>(file), checkpoint);

    // A non-text signature, a non-text translation, a missing "chunks", an array or broken JSON
    // each read as no checkpoint.
    for (auto text : {R"({"signature":1,"chunks":{}})", R"({"signature":"s","chunks":{"0:ee":[1]}})",
                      R"({"signature":"s"})", R"([])", "{"}) {
        write_file(file, text);
        EXPECT_FALSE(json_file::read<Checkpoint>(file)) << text;
    }
}

} // namespace
} // namespace orvanta::translate
