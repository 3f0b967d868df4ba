// The cue layout: how long laying out a 10-hour transcript (100,000 words,
// made from a fixed seed) takes and how much memory it needs at its peak
// (targets: under 200 ms and 100 MiB), and what a reader gets on
// speech-like input from a fast speaker, next to the classic grouping:
// lines over 42 characters, cues ending at punctuation or with the first
// words of the next sentence, cues over 17 and 20 characters a second next
// to the speech's own rate, and the shortest gap between cues.

#include "bench_main.hpp"
#include "core/layout.hpp"
#include "core/srt.hpp"
#include "core/text.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <random>
#include <sstream>

namespace {

using orvanta::Cue;
using orvanta::Word;

// Natural English from a talk, as a service would transcribe it.
constexpr std::string_view talk =
    "So I think the thing that people get wrong about starting a company is that they imagine it as one big "
    "decision. It isn't. It's a thousand small ones, and most of them are boring. You decide what to name "
    "the "
    "folder on your laptop, you decide whether to answer that email today or tomorrow, and somehow, after "
    "two "
    "years of that, you have a product. And I remember sitting in a coffee shop in Lisbon with Maria "
    "Fernandes, "
    "who was our first engineer, and she said something that stuck with me. She said that looking at who you "
    "are is a worse guide than looking back at what you've actually done. Which sounds obvious, right? But "
    "most "
    "of us don't do it. We plan. We make lists. We read books about productivity and then we don't ship "
    "anything for three months because the plan wasn't perfect yet. Anyway, the first version was terrible. "
    "Honestly it was embarrassing. It crashed if you opened two files at once, and the export button didn't "
    "work on Tuesdays, which we never figured out. But people used it, and that was the point. By the end of "
    "the summer we had about four hundred users, and maybe thirty of them were paying us. Mr. Thompson from "
    "the "
    "bank called me on a Friday evening and asked whether we had considered what would happen if the servers "
    "went down during the holidays, and I said no, because we hadn't. So we spent the whole weekend moving "
    "everything to a second data center, which cost us a lot more than we expected, but it was the right "
    "call.";

constexpr std::string_view vocabulary[] = {
    "the",     "a",          "and",       "to",     "of",      "in",      "it",    "that",      "you",
    "we",      "was",        "is",        "for",    "on",      "with",    "they",  "but",       "so",
    "just",    "really",     "think",     "people", "time",    "going",   "know",  "something", "actually",
    "company", "work",       "year",      "thing",  "because", "product", "users", "remember",  "first",
    "never",   "everything", "right",     "said",   "would",   "could",   "about", "there",     "what",
    "when",    "which",      "important", "start",  "team",
};

struct Speech
{
    std::vector<Word> words;
    double speaking_secs = 0; // between pauses
    std::size_t chars = 0;
};

// Words spoken at `cps` characters a second, a short silence between
// words, a pause after most sentences and a breath now and then inside one.
class Speaker
{
  public:
    Speaker(std::uint32_t seed, double cps) : random_(seed), cps_(cps) {}

    void say(Speech& speech, std::string word, std::optional<std::int64_t> speaker = std::nullopt)
    {
        const double length = static_cast<double>(orvanta::text::char_count(word) + 1) / cps_;
        speech.words.push_back({speaker, word, clock_, clock_ + length * 0.85});
        speech.chars += orvanta::text::char_count(word) + 1;
        speech.speaking_secs += length;
        clock_ += length;
        const char last = word.back();
        if (last == '.' || last == '?')
            clock_ += uniform(0, 1) < 0.6 ? uniform(0.9, 1.6) : uniform(0.1, 0.4);
        else if (last == ',')
            clock_ += uniform(0.05, 0.3);
        else if (uniform(0, 1) < 0.02)
            clock_ += uniform(0.3, 1.2);
    }

    double uniform(double from, double to)
    {
        return std::uniform_real_distribution<double>(from, to)(random_);
    }
    std::size_t pick(std::size_t count)
    {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }

  private:
    std::mt19937 random_;
    double cps_;
    double clock_ = 0.5;
};

// About 10 hours: random sentences of 4 to 24 words, two speakers taking turns.
Speech ten_hours()
{
    Speech speech;
    Speaker speaker(20261213, 19);
    std::int64_t who = 0;
    while (speech.words.size() < 100'000) {
        const auto length = 4 + speaker.pick(21);
        if (speaker.pick(6) == 0) who = 1 - who;
        for (std::size_t i = 0; i < length; ++i) {
            std::string word(vocabulary[speaker.pick(std::size(vocabulary))]);
            if (i == 0) word[0] = static_cast<char>(std::toupper(word[0]));
            if (i + 1 == length)
                word += speaker.pick(5) == 0 ? "?" : ".";
            else if (speaker.pick(9) == 0)
                word += ",";
            speaker.say(speech, std::move(word), who);
        }
    }
    return speech;
}

// The talk told twenty times by a fast speaker.
Speech fast_talk()
{
    Speech speech;
    Speaker speaker(7, 20);
    for (int round = 0; round < 20; ++round) {
        std::istringstream in{std::string(talk)};
        for (std::string word; in >> word;) speaker.say(speech, word);
    }
    return speech;
}

void BM_LayOutTenHours(benchmark::State& state)
{
    const auto speech = ten_hours();
    ::malloc_trim(0);
    if (!orvanta::bench::reset_peak_rss()) state.SkipWithError("cannot reset the peak RSS");
    const double before = orvanta::bench::status_mib("VmRSS");
    std::size_t cues = 0;
    for (auto _ : state) cues = orvanta::layout::from_words(speech.words, "en").size();
    state.counters["words"] = static_cast<double>(speech.words.size());
    state.counters["hours"] = speech.words.back().end / 3600;
    state.counters["cues"] = static_cast<double>(cues);
    state.counters["peak_growth_MiB"] = orvanta::bench::status_mib("VmHWM") - before;
}
BENCHMARK(BM_LayOutTenHours)->Iterations(3)->Unit(benchmark::kMillisecond);

bool ends_at_punctuation(std::string_view text)
{
    return !text.empty() && std::string_view(".,?!;:").find(text.back()) != std::string_view::npos;
}

// "…who you are. It's": the cue ends with a new sentence's first word or two.
bool ends_with_next_sentence(std::string_view text)
{
    const auto line = orvanta::layout::one_line(text);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    for (std::size_t back = 2; back <= 3 && back <= words.size(); ++back)
        if (words.size() > back - 1 && ends_at_punctuation(words[words.size() - back]) &&
            std::string_view(".?!").find(words[words.size() - back].back()) != std::string_view::npos &&
            !ends_at_punctuation(words.back()))
            return true;
    return false;
}

// What a reader of `cues` gets.
void report(benchmark::State& state, const std::vector<Cue>& cues, const Speech& speech)
{
    std::size_t lines = 0, wide = 0, punctuated = 0, dangling = 0, over_17 = 0, over_20 = 0;
    std::uint64_t shortest_gap = UINT64_MAX;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto& cue = cues[i];
        std::istringstream in(cue.text);
        for (std::string line; std::getline(in, line); ++lines) wide += orvanta::text::char_count(line) > 42;
        punctuated += ends_at_punctuation(cue.text);
        dangling += ends_with_next_sentence(cue.text);
        const double secs = static_cast<double>(cue.end_ms - cue.start_ms) / 1000.0;
        const double cps =
            static_cast<double>(orvanta::text::char_count(orvanta::layout::one_line(cue.text))) / secs;
        over_17 += cps > 17, over_20 += cps > 20;
        if (i > 0)
            shortest_gap = std::min(shortest_gap, cue.start_ms - std::min(cue.start_ms, cues[i - 1].end_ms));
    }
    const auto share = [&](std::size_t n, std::size_t of) {
        return 100.0 * static_cast<double>(n) / static_cast<double>(of);
    };
    state.counters["cues"] = static_cast<double>(cues.size());
    state.counters["lines_over_42_pct"] = share(wide, lines);
    state.counters["ending_at_punct_pct"] = share(punctuated, cues.size());
    state.counters["ending_with_next_pct"] = share(dangling, cues.size());
    state.counters["over_17cps_pct"] = share(over_17, cues.size());
    state.counters["over_20cps_pct"] = share(over_20, cues.size());
    state.counters["speech_cps"] = static_cast<double>(speech.chars) / speech.speaking_secs;
    state.counters["shortest_gap_ms"] = static_cast<double>(shortest_gap);
}

void BM_FastTalkReadable(benchmark::State& state)
{
    const auto speech = fast_talk();
    std::vector<Cue> cues;
    for (auto _ : state) cues = orvanta::layout::from_words(speech.words, "en");
    report(state, cues, speech);
}
BENCHMARK(BM_FastTalkReadable)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FastTalkClassic(benchmark::State& state)
{
    const auto speech = fast_talk();
    std::vector<Cue> cues;
    // As the classic pipeline saves them: lengthened to a second where there is room.
    for (auto _ : state) orvanta::srt::pad_short_cues(cues = orvanta::words_to_cues(speech.words), 1000);
    report(state, cues, speech);
}
BENCHMARK(BM_FastTalkClassic)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
