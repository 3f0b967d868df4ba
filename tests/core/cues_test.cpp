/*
 * Checks the cue layer through its public functions: rounding seconds to milliseconds, joining
 * words with script-aware spacing, collapsing spaces between CJK characters, and grouping timed
 * words into cues. Each test is a table of inputs and expected outputs run in one loop. The input
 * or case name is streamed into each expectation so that a failure names its own row.
 */
#include "core/cues.hpp"
#include "support/cue_print.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

// Builds a Word in field order speaker, text, start, end. The speaker defaults to none, so most
// cases are speakerless.
Word word(std::string text, double start, double end, std::optional<std::int64_t> speaker = std::nullopt)
{
    return {speaker, std::move(text), start, end};
}

// Appends piece to itself times times. With "あ", which is three UTF-8 bytes, 44 repeats give 44
// characters but 132 bytes, which lets the length cases tell characters from bytes.
std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Cues, ConvertsSecondsToWholeMilliseconds)
{
    // Rounds to the nearest millisecond: 1.0625 s is 1062.5 ms and becomes 1063, while 2.0004 s
    // becomes 2000. Negative values, a tiny negative and NaN all give 0. Anything past the uint64
    // range, infinity included, saturates to the maximum.
    const std::pair<double, std::uint64_t> cases[] = {
        {1.0625, 1'063},
        {1.2, 1'200},
        {2.0004, 2'000},
        {0.0, 0},
        {-1.0, 0},
        {-0.0004, 0},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (auto [seconds, ms] : cases) EXPECT_EQ(seconds_to_ms(seconds), ms) << seconds;
}

TEST(Cues, JoinsWordsWithLatinAndCjkSpacing)
{
    // No space goes before closing punctuation or after an opening bracket, none goes between CJK
    // words or between CJK and Latin, and none goes before an opening bracket even after a word.
    // The symbols &, - and / and quoted words are spaced like words. Empty words vanish and the
    // result has no outer space, yet the newline of "b\n" survives in place of a separating space.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"Hello", "world"}, "Hello world"},
        {{"Hello", ",", "world", "!"}, "Hello, world!"},
        {{"Hello,", "world."}, "Hello, world."},
        {{"Really?", "Yes:", "no;", "maybe!", "Fine."}, "Really? Yes: no; maybe! Fine."},
        {{"日本", "語"}, "日本語"},
        {{"日本", "OK", "です"}, "日本OKです"},
        {{"word", "(aside)"}, "word(aside)"},
        {{"(", "aside", ")"}, "(aside)"},
        {{"[", "x", "]", "{", "y", "}"}, "[x]{y}"},
        {{"100", "%"}, "100%"},
        {{"rock", "&", "roll", "-", "a/b", "\"q\""}, "rock & roll - a/b \"q\""},
        {{"", " a", "", "b\n", "c "}, "a b\nc"},
        {{}, ""},
    };
    for (const auto& [words, joined] : cases) EXPECT_EQ(join_words(words), joined) << joined;
}

TEST(Cues, CollapsesSpacesOnlyBetweenCjkCharacters)
{
    // Only spaces and tabs with a CJK character on both sides go, and fullwidth Latin counts as
    // CJK. A Latin neighbour, U+3000, a newline, Hangul or an invalid byte leaves the text as it
    // was, and so do outer spaces.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"漢 字", "漢字"},
        {"漢 \t 字 です", "漢字です"},
        {"漢 A", "漢 A"},
        {"A 漢", "A 漢"},
        {"か  \t A", "か  \t A"},
        {" 漢 字 ", " 漢字 "},
        {"漢\u3000字", "漢\u3000字"},
        {"漢\n字", "漢\n字"},
        {"ａ ｂ", "ａｂ"},
        {"한 국", "한 국"},
        {"\xff 漢", "\xff 漢"},
        {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(collapse_cjk_spaces(in), out) << in;
}

TEST(Cues, GroupsWordsIntoReadableCues)
{
    struct Case
    {
        const char* name;
        std::vector<Word> words;
        std::vector<Cue> cues;
    };
    // With four more characters long44 reaches the 48-character limit exactly, and with five it
    // passes it.
    const std::string long44 = repeat("あ", 44);
    const std::string long46(46, 'x');
    // Traced limits: a 0.1 s word stretches to 300 ms. A 0.9 s pause splits and 0.8 s keeps. A
    // speaker change splits at a 0.5 s gap but not at 0.3 s. A speakerless cue adopts the next
    // speaker, so "there" from speaker 2 then splits. Spans of 6.9 s keep and 7.0 s split. Words
    // under five characters merge into a near neighbour, even across speakers and past 48
    // characters (46 + 3 = 49). A merged "a b" still absorbs "c", whose 0.1 s end stretches to
    // 2,300.
    const Case cases[] = {
        {"no words", {}, {}},
        {"only white space", {word(" ", 0, 1), word("\u3000\n", 1, 2)}, {}},
        {"minimum length", {word(" Hi ", 1.2, 1.3)}, {{1'200, 1'500, "Hi"}}},
        {"negative times", {word("Hi", -1.0, -0.5)}, {{0, 0, "Hi"}}},
        {"joined in order",
         {word("Hello", 0, 0.5), word(",", 0.5, 0.6), word("world", 0.7, 1.0)},
         {{0, 1'000, "Hello, world"}}},
        {"pause splits",
         {word("Hello", 0, 0.5), word("there", 1.4, 1.8)},
         {{0, 500, "Hello"}, {1'400, 1'800, "there"}}},
        {"short pause keeps", {word("Hello", 0, 0.5), word("there", 1.3, 1.8)}, {{0, 1'800, "Hello there"}}},
        {"fragment merged with a space",
         {word("Hi", 0, 0.5), word("there", 1.4, 1.8)},
         {{0, 1'800, "Hi there"}}},
        {"cjk fragment merged without a space",
         {word("はい", 0, 0.5), word("そうです", 1.4, 1.8)},
         {{0, 1'800, "はいそうです"}}},
        {"fragment of another speaker",
         {word("Hi", 0, 0.5, 0), word("there", 1.4, 1.8, 1)},
         {{0, 500, "Hi"}, {1'400, 1'800, "there"}}},
        {"speaker change, short gap",
         {word("Hello", 0, 0.5, 0), word("there", 0.8, 1.2, 1)},
         {{0, 1'200, "Hello there"}}},
        {"speaker change, longer gap",
         {word("Hello", 0, 0.5, 0), word("there", 1.0, 1.4, 1)},
         {{0, 500, "Hello"}, {1'000, 1'400, "there"}}},
        {"cue keeps its first speaker",
         {word("Hello", 0, 0.5, 0), word("you", 0.7, 1.0, 1), word("there", 1.5, 1.9, 0)},
         {{0, 1'900, "Hello you there"}}},
        {"cue takes a later speaker",
         {word("Hello", 0, 0.5), word("you", 0.6, 1.0, 1), word("there", 1.5, 1.9, 2)},
         {{0, 1'000, "Hello you"}, {1'500, 1'900, "there"}}},
        {"48 characters fit",
         {word(long44, 0, 0.5), word("いいいい", 0.5, 1.0)},
         {{0, 1'000, long44 + "いいいい"}}},
        {"49 characters split",
         {word(long44, 0, 0.5), word("いいいいい", 0.5, 1.0)},
         {{0, 500, long44}, {500, 1'000, "いいいいい"}}},
        {"span under 7 s",
         {word("alpha", 1.0, 4.0), word("gamma", 4.0, 7.9)},
         {{1'000, 7'900, "alpha gamma"}}},
        {"span of 7 s splits",
         {word("alpha", 1.0, 4.0), word("gamma", 4.0, 8.0)},
         {{1'000, 4'000, "alpha"}, {4'000, 8'000, "gamma"}}},
        {"short first cue absorbs a near one",
         {word("Well", 0, 6.8), word("that is it", 6.9, 7.2)},
         {{0, 7'200, "Well that is it"}}},
        {"five characters do not absorb",
         {word("Right", 0, 6.8), word("that is it", 6.9, 7.2)},
         {{0, 6'800, "Right"}, {6'900, 7'200, "that is it"}}},
        {"tiny tail joins across speakers when near",
         {word(long46, 0, 1.0, 0), word("ok", 1.1, 1.3, 1)},
         {{0, 1'400, long46 + " ok"}}},
        {"merged cue absorbs more",
         {word("a", 0, 0.1), word("b", 1.0, 1.1), word("c", 2.0, 2.1)},
         {{0, 2'300, "a b c"}}},
    };
    // Cues are compared as whole vectors, so extra or missing cues fail as well as wrong times or
    // text.
    for (const auto& c : cases) EXPECT_EQ(words_to_cues(c.words), c.cues) << c.name;
}

} // namespace
} // namespace orvanta
