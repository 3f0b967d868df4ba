#pragma once

// Turning the timed words some services return into cues that read well on
// screen, and the text helpers that grouping and the transcribers share.

#include "core/srt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One timed word as a service returned it; times in seconds.
struct Word
{
    std::optional<std::int64_t> speaker;
    std::string text; // may carry punctuation and surrounding white space
    double start = 0.0;
    double end = 0.0;

    bool operator==(const Word&) const = default;
};

// What a transcriber made of one audio file: the cues the service's phrases
// or the word grouping below gave, the timed words behind them when the
// service returned words, and the language the service said it heard.
struct Speech
{
    std::vector<Cue> cues;
    std::vector<Word> words;
    // Exactly as the service wrote it ("eng", "english", "ja"): read as a
    // language only when compared, so a value no table knows is still kept.
    std::optional<std::string> heard_language = std::nullopt;

    bool operator==(const Speech&) const = default;
};

// A service time in seconds as whole milliseconds: halves round away from
// zero, negatives and NaN become 0, values past the range saturate.
std::uint64_t seconds_to_ms(double seconds);

// Groups words into cues of at most 48 characters and under 7 seconds,
// broken at pauses and (after shorter pauses) at changes of speaker, then
// folds tiny fragments into their neighbours. Keeps the input order.
std::vector<Cue> words_to_cues(const std::vector<Word>& words);

// Joins the words of one line: spaces between Latin words, none inside CJK
// text, none before closing punctuation or after an opening bracket.
std::string join_words(const std::vector<std::string>& words);

// Removes runs of spaces and tabs that a service put between two CJK
// characters; all other white space is kept.
std::string collapse_cjk_spaces(std::string_view text);

} // namespace orvanta
