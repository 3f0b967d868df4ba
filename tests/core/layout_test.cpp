/*
 * Tests of the subtitle layout: they build timed words or cues, run them through
 * layout::from_words, from_segments, relayout, two_lines, one_line and remove_repeats, and check
 * the text, the line breaks and the times that come back. The helper spoken makes evenly timed
 * speech, and operator+ joins runs of it so that pauses and speakers can be set per run. letters
 * reduces words or cues to what a reader sees, so comparing the two shows that no word was lost
 * whatever the breaks. expect_valid holds the checks every layout must pass whatever its input.
 */
#include "core/layout.hpp"
#include "core/text.hpp"
#include "support/cue_print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace orvanta {
namespace {

// Words spoken evenly from `start`, one every `step` seconds, each lasting
// most of its step: speech without pauses.
std::vector<Word> spoken(std::string_view text, double start = 0, double step = 0.3,
                         std::optional<std::int64_t> speaker = std::nullopt)
{
    // Each word ends at 0.8 of its step, leaving a gap of 0.2 step before the next; with step 0.3
    // the words run 0 to 0.24, then 0.3 to 0.54. With step 0 every word starts and ends at the
    // same instant.
    std::vector<Word> words;
    std::istringstream in{std::string(text)};
    // The stream splits on any white space, and start moves on by one step only after a word has
    // been read.
    for (std::string word; in >> word; start += step)
        words.push_back({speaker, word, start, start + step * 0.8});
    return words;
}

// a is taken by value, so the caller's vector is left as it was; used to join runs with their own
// start, pace or speaker.
std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string shown(const Cue& cue)
{
    // Prints through the Cue printer from support/cue_print.hpp, and serves only as a failure
    // message.
    return ::testing::PrintToString(cue);
}

std::vector<std::string> texts(const std::vector<Cue>& cues)
{
    std::vector<std::string> out;
    for (const auto& cue : cues) out.push_back(cue.text);
    return out;
}

// What a reader sees of the words: every character but white space and the
// dashes that open a dialogue's lines.
std::string letters(std::string_view text)
{
    std::string out;
    std::size_t line_start = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\n') line_start = pos + 1;
        // A dash opens a dialogue line only at the start of a line or after a space, so "week-end"
        // and "GPT-4" keep theirs.
        const bool dash_opens = pos == line_start || text[pos - 1] == ' ';
        // ++pos skips the dash and the loop's own increment skips the space after it, so "- Tu
        // viens ? - Oui." reads as "Tuviens?Oui.".
        if (dash_opens && text.substr(pos).starts_with("- "))
            ++pos;
        else if (!std::isspace(static_cast<unsigned char>(text[pos])))
            out += text[pos];
    }
    return out;
}

std::string letters(const std::vector<Word>& words)
{
    std::string out;
    // Joining every word's letters gives one string that compares with the cues' letters however
    // the lines were broken.
    for (const auto& word : words) out += letters(word.text);
    return out;
}

std::string letters(const std::vector<Cue>& cues)
{
    std::string out;
    for (const auto& cue : cues) out += letters(cue.text);
    return out;
}

// What every layout promises, whatever its input: cues that start before
// they end, never overlap and leave a gap, hold at most two lines within the
// width unless a single word is wider, and lose no word.
void expect_valid(const std::vector<Cue>& cues, std::size_t width)
{
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto& cue = cues[i];
        EXPECT_LT(cue.start_ms, cue.end_ms) << shown(cue);
        // A cue may stay at most 7000 ms, the same limit the timing test expects for a single long
        // word.
        EXPECT_LE(cue.end_ms - cue.start_ms, 7000u) << shown(cue);
        if (i > 0) {
            // 83 ms is the smallest gap the timing test expects when a short gap is closed: 2817
            // then 2900.
            EXPECT_GE(cue.start_ms, cues[i - 1].end_ms + 83) << shown(cues[i - 1]) << " then " << shown(cue);
        }
        std::size_t lines = 0;
        // from <= size lets empty text count as one line; after the last line from becomes size +
        // 1 and the loop stops.
        for (std::size_t from = 0; from <= cue.text.size(); ++lines) {
            const auto end = std::min(cue.text.find('\n', from), cue.text.size());
            const auto line = std::string_view(cue.text).substr(from, end - from);
            // Only a line with a space must fit the width, so a single word wider than a line is
            // allowed.
            if (line.find(' ') != std::string_view::npos) {
                EXPECT_LE(text::char_count(line), width) << shown(cue);
            }
            from = end + 1;
        }
        EXPECT_LE(lines, 2u) << shown(cue);
    }
}

TEST(Layout, BreaksLinesWhereAReaderExpects)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Fits one line: stays one.
        {"It was the right call.", "It was the right call."},
        // After a sentence, rather than after a comma.
        {"Which sounds obvious, right? But most of us don't do it.",
         "Which sounds obvious, right?\nBut most of us don't do it."},
        // After a clause.
        {"By the end of the summer we had users, and thirty of them were paying.",
         "By the end of the summer we had users,\nand thirty of them were paying."},
        // Never between a pronoun and its verb, where a plain balance would.
        {"She said that looking at who you are is a worse guide than looking back",
         "She said that looking at who you are\nis a worse guide than looking back"},
        // Never between a first and last name.
        {"I was sitting in a coffee shop with Maria Fernandes last spring",
         "I was sitting in a coffee shop\nwith Maria Fernandes last spring"},
        // Never after an article: before the preposition instead.
        {"We spent the whole weekend moving everything to the second data center",
         "We spent the whole weekend moving\neverything to the second data center"},
        // An abbreviation's full stop ends no sentence.
        {"Mr. Thompson from the bank called me on a Friday evening and asked",
         "Mr. Thompson from the bank called me\non a Friday evening and asked"},
    };
    // Inside this loop shown names the expected text, not the helper above.
    for (const auto& [said, shown] : cases) {
        const auto cues = layout::from_words(spoken(said), "en");
        // ASSERT, because cues[0] is read just below.
        ASSERT_EQ(cues.size(), 1u) << said << "\n" << ::testing::PrintToString(texts(cues));
        EXPECT_EQ(cues[0].text, shown);
    }
}

TEST(Layout, BreaksJapaneseAfterPunctuationAndBetweenPhrases)
{
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"はい、そうしましょう。", {"はい、そうしましょう。"}},
        {"公園に散歩に行きましょうか。", {"公園に散歩に\n行きましょうか。"}},
        // Never inside a verb's endings, nor inside a Latin word or number.
        {"GPT-4について話しました、2024年の夏に。", {"GPT-4について\n話しました、", "2024年の夏に。"}},
    };
    for (const auto& [said, shown] : cases) {
        // One segment of 0 to 6000 ms, so every split must come from the text alone; Japanese
        // lines are held to 13 characters.
        const auto cues = layout::from_segments({{0, 6000, std::string(said)}}, "ja");
        EXPECT_EQ(texts(cues), shown) << said;
        expect_valid(cues, 13);
        EXPECT_EQ(letters(cues), letters(said));
    }
}

TEST(Layout, WidthFollowsTheLanguageOrTheScript)
{
    const std::string chinese = "我们今天去公园散步，然后一起吃晚饭。你觉得怎么样？";
    const std::string korean = "오늘은 날씨가 정말 좋네요 공원에 산책하러 갈까요";
    // An empty language or an English name must give the same width as the code: 16 for Chinese
    // and Korean text, 42 for German.
    const std::tuple<std::string, std::string_view, std::size_t> cases[] = {
        {chinese, "zh", 16},
        {chinese, "", 16},
        {chinese, "Chinese", 16},
        {korean, "ko", 16},
        {korean, "", 16},
        {"Das ist ein sehr langer Satz, der nicht in eine Zeile passt.", "German", 42},
    };
    for (const auto& [said, language, width] : cases) {
        const auto cues = layout::from_segments({{0, 6000, said}}, language);
        expect_valid(cues, width);
        for (const auto& cue : cues)
            for (std::size_t from = 0; from <= cue.text.size();) {
                const auto end = std::min(cue.text.find('\n', from), cue.text.size());
                EXPECT_LE(text::char_count(std::string_view(cue.text).substr(from, end - from)), width)
                    << language << ": " << shown(cue);
                from = end + 1;
            }
        EXPECT_EQ(letters(cues), letters(said)) << language;
    }
}

TEST(Layout, CuesEndWithTheirSentences)
{
    // A fast speaker with no pause between sentences.
    const auto words =
        spoken("And she said something that stuck with me. She said that looking back at what "
               "you have actually done is a better guide than who you are. It's easy to forget. "
               "Most of us plan instead, and we make lists, and we read books about it.",
               0, 0.25);
    // Steps of 0.25 s leave only 0.05 s between words, so no pause marks where a sentence ends.
    const auto cues = layout::from_words(words, "en");
    expect_valid(cues, 42);
    EXPECT_EQ(letters(cues), letters(words));
    for (const auto& cue : cues) {
        // Joined into one line, so a sentence's opening words are caught even when they sit on the
        // second line.
        const auto text = layout::one_line(cue.text);
        // Never the first word or two of the next sentence left at the end.
        EXPECT_FALSE(text.ends_with(". It's") || text.ends_with(". It's easy") || text.ends_with(". She") ||
                     text.ends_with(". She said") || text.ends_with(". Most") || text.ends_with(". Most of"))
            << shown(cue);
    }
    EXPECT_EQ(cues[0].text, "And she said something that stuck with me.");
}

TEST(Layout, APauseOrAChangeOfSpeakerEndsACue)
{
    // The first run's last word ends at 0.54 s and the second starts at 1.5 s; that gap of about a
    // second must end the cue.
    const auto paused = layout::from_words(spoken("We waited", 0) + spoken("and waited.", 1.5), "en");
    EXPECT_EQ(texts(paused), (std::vector<std::string>{"We waited", "and waited."}));

    // Eleven words at 0.3 s end at 3.24 s and the next speaker starts at 3.3 s, so only the change
    // of speaker can end the cue.
    const auto two =
        layout::from_words(spoken("I told you about the plan for the long weekend.", 0, 0.3, 1) +
                               spoken("I know, and I still think it is a bad idea.", 3.3, 0.3, 2),
                           "en");
    EXPECT_EQ(texts(two), (std::vector<std::string>{"I told you about the plan\nfor the long weekend.",
                                                    "I know,\nand I still think it is a bad idea."}));
}

TEST(Layout, AQuickExchangeIsADialogue)
{
    // Speaker 0 ends at 0.84 s, speaker 1 says "Yes." from 1.0 s, then speaker 0 returns at 2.5 s;
    // the first two form one dialogue cue, and after the longer gap the third stays alone.
    const auto cues = layout::from_words(spoken("Are you coming?", 0, 0.3, 0) + spoken("Yes.", 1.0, 0.3, 1) +
                                             spoken("Then hurry up, the train leaves at nine.", 2.5, 0.3, 0),
                                         "en");
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "- Are you coming?\n- Yes.");
    EXPECT_EQ(cues[1].text, "Then hurry up, the train leaves at nine.");
}

TEST(Layout, TimesCuesToBeRead)
{
    struct Case
    {
        std::string_view what;
        std::vector<Word> words;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> times;
    };
    // Traced: a lone word ending at 1.2 s still holds 833 ms; a cue otherwise ends 500 ms after
    // its last word (2000 gives 2500); a gap under 500 ms is closed to 83 ms (next at 2900 gives
    // 2817); an end is pulled back below the word's own end rather than overlap (next at 2050
    // gives 1967); and 1000 plus 7000 caps the 30 s word.
    const Case cases[] = {
        {"a short cue stays 5/6 s", {{{}, "Hi.", 1.0, 1.2}}, {{1000, 1833}}},
        {"half a second after the last word",
         {{{}, "Hello there.", 1.0, 2.0}, {{}, "Yes.", 5.0, 5.5}},
         {{1000, 2500}, {5000, 6000}}},
        {"a gap under half a second is closed to two frames",
         {{{}, "Hello there.", 1.0, 2.0}, {{}, "Yes.", 2.9, 3.5}},
         {{1000, 2817}, {2900, 4000}}},
        {"never into the next cue",
         {{0, "Hello there.", 0.0, 2.0}, {1, "Yes indeed.", 2.05, 4.0}},
         {{0, 1967}, {2050, 4500}}},
        {"at most 7 s, even for one word", {{{}, "Sooooo.", 1.0, 30.0}}, {{1000, 8000}}},
    };
    for (const auto& [what, words, times] : cases) {
        const auto cues = layout::from_words(words, "en");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& cue : cues) got.emplace_back(cue.start_ms, cue.end_ms);
        EXPECT_EQ(got, times) << what;
    }
}

TEST(Layout, LongSpeechIsSplitWithinTheLimits)
{
    std::string sentence;
    // Fifty words with no punctuation over 10 s, so only the length and time limits can split
    // them.
    for (int i = 0; i < 50; ++i) sentence += "word" + std::to_string(i) + " ";
    const auto words = spoken(sentence, 0, 0.2);
    const auto cues = layout::from_words(words, "en");
    expect_valid(cues, 42);
    EXPECT_EQ(letters(cues), letters(words));
}

TEST(Layout, BadInputStillGivesValidCuesAndKeepsEveryWord)
{
    // Words with NaN times must still give valid cues.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<std::string_view, std::vector<Word>> cases[] = {
        {"missing times", {{{}, "one", nan, nan}, {{}, "two", 1.0, nan}, {{}, "three", nan, 2.0}}},
        {"reversed times", {{{}, "late", 5.0, 4.0}, {{}, "early", 1.0, 0.5}, {{}, "back", 3.0, 3.2}}},
        {"zero-length words",
         spoken("all at the same instant here we go again and again and again", 2.0, 0.0)},
        {"a word wider than a line",
         {{{}, "see", 0, 0.2},
          {{}, "https://example.com/a/very/long/address/that/goes/on/and/on", 0.3, 2},
          {{}, "now", 2.1, 2.3}}},
        {"300 characters without punctuation",
         spoken("this goes on and on without any stop at all because "
                "the speaker never takes a breath and never ends a "
                "sentence and keeps adding more words to the pile "
                "until the listener gives up trying to follow what is "
                "being said and the subtitles have to cope anyway somehow",
                0, 0.1)},
        {"one word", {{{}, "Hello", 0.5, 0.6}}},
        {"every word a new speaker",
         {{0, "One", 0, 0.2},
          {1, "two", 0.3, 0.5},
          {2, "three", 0.6, 0.8},
          {3, "four", 0.9, 1.0},
          {4, "five", 1.1, 1.2}}},
        {"only punctuation", {{{}, "...", 0, 0.5}, {{}, "?!", 0.6, 0.8}, {{}, "—", 0.9, 1.0}}},
        {"mixed Latin and CJK",
         {{{}, "今日は", 0, 0.5},
          {{}, "OpenAI", 0.5, 1},
          {{}, "の", 1, 1.1},
          {{}, "GPT-4", 1.1, 1.5},
          {{}, "について話しましょう。", 1.5, 3.5},
          {{}, "OK?", 3.6, 4}}},
        {"blank words", {{{}, " ", 0, 1}, {{}, "", 1, 2}, {{}, "real", 2, 3}}},
    };
    for (const auto& [what, words] : cases) {
        SCOPED_TRACE(what);
        // An empty language, so the width checked is the default 42.
        const auto cues = layout::from_words(words, "");
        expect_valid(cues, 42);
        EXPECT_EQ(letters(cues), letters(words));
    }
    // No words give no cues.
    EXPECT_TRUE(layout::from_words({}, "en").empty());
}

TEST(Layout, SegmentsWithinTheLimitsStayWhole)
{
    const std::vector<Cue> segments = {
        {0, 2000, "Short and sweet."},
        {2500, 6000, "Yes. I know. It fits on two lines easily enough."},
        {7000, 27000,
         "This is a long segment of the kind a service returns for twenty seconds of talk, far too much "
         "to read at once, so it is split at the same places as words would be. And the time is shared out."},
    };
    // The first two segments fit two lines and stay whole; the twenty-second one must be split.
    const auto cues = layout::from_segments(segments, "en");
    expect_valid(cues, 42);
    EXPECT_EQ(letters(cues), letters(segments));
    ASSERT_GE(cues.size(), 4u);
    EXPECT_EQ(cues[0].text, "Short and sweet.");
    EXPECT_EQ(cues[1].text, "Yes. I know.\nIt fits on two lines easily enough.");
    // Shared out by characters: the split cues follow one another through
    // the long segment's time.
    EXPECT_EQ(cues[2].start_ms, 7000u);
    EXPECT_GT(cues.back().start_ms, 20000u);
}

TEST(Layout, TranslatedCuesAreLaidOutAgain)
{
    const std::vector<Cue> translated = {
        {1000, 5500, "Ça me semble évident, n'est-ce pas ? Mais la plupart d'entre nous ne le font pas."},
        {5600, 5900, "- Tu viens ? - Oui."},
        {6000, 14000,
         "Et puis nous avons passé tout le week-end à tout déplacer vers un deuxième centre de données, "
         "ce qui nous a coûté bien plus cher que prévu, mais c'était la bonne décision."},
    };
    // An English name is accepted for the language here, as in the width test.
    const auto cues = layout::relayout(translated, "French");
    expect_valid(cues, 42);
    EXPECT_EQ(letters(cues), letters(translated));
    // A cue too long for two lines is split in its own time, at its sentence.
    ASSERT_GT(cues.size(), 4u);
    const auto shown_texts = texts(cues);
    EXPECT_EQ(
        std::vector<std::string>(shown_texts.begin(), shown_texts.begin() + 3),
        (std::vector<std::string>{"Ça me semble évident, n'est-ce pas ?",
                                  "Mais la plupart d'entre\nnous ne le font pas.", "- Tu viens ?\n- Oui."}));
    // The first translated cue splits into cues 0 and 1, which together keep its 1000 to 5500 ms.
    EXPECT_EQ(cues[0].start_ms, 1000u);
    EXPECT_EQ(cues[1].end_ms, 5500u);
    EXPECT_EQ(cues[2].start_ms, 5600u);
    EXPECT_EQ(cues[3].start_ms, 6000u);
    EXPECT_EQ(cues.back().end_ms, 14000u);
}

// Above its original in a bilingual file, a translation keeps its cue.
TEST(Layout, ATranslationFitsTwoLinesWithoutBeingSplit)
{
    // two_lines only rebreaks lines: the fourth text ends with lines far wider than 42 characters
    // rather than a third line or a new cue, and empty text stays empty.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ça me semble évident.", "Ça me semble évident."},
        {"- Tu viens ?\n- Oui.", "- Tu viens ?\n- Oui."},
        {"Mais la plupart d'entre nous ne le font pas, et c'est bien dommage.",
         "Mais la plupart d'entre nous ne\nle font pas, et c'est bien dommage."},
        {"Et puis nous avons passé tout le week-end à tout déplacer vers un deuxième centre de données, "
         "ce qui nous a coûté bien plus cher que prévu.",
         "Et puis nous avons passé tout le week-end à tout déplacer\n"
         "vers un deuxième centre de données, ce qui nous a coûté bien plus cher que prévu."},
        {"", ""},
    };
    std::vector<Cue> cues;
    for (const auto& [text, lines] : cases) cues.push_back({0, 1000, std::string(text)});
    const auto laid_out = layout::two_lines(cues, "fr");
    ASSERT_EQ(laid_out.size(), cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(laid_out[i].text, cases[i].second) << cases[i].first;
        // Times pass through unchanged.
        EXPECT_EQ(laid_out[i].start_ms, 0u);
    }
}

TEST(Layout, OneLineJoinsLinesAsTheyWereSpaced)
{
    // A break between Latin words becomes a space, one between Japanese characters joins directly,
    // and runs of spaces and blank lines collapse.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Which sounds obvious,\nright?", "Which sounds obvious, right?"},
        {"公園に散歩に\n行きましょうか。", "公園に散歩に行きましょうか。"},
        {"- Are you coming?\n- Yes.", "- Are you coming? - Yes."},
        {"  one  \n\n two ", "one two"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(layout::one_line(text), line);
}

TEST(Layout, RepeatedLinesBecomeOne)
{
    std::vector<Cue> cues = {{1000, 2000, "Hello."}};
    // Eight "Thank you." cues at one-second steps, then a ninth differing only in case and a
    // trailing space, which still counts as the same line.
    for (std::uint64_t at = 751'000; at < 759'000; at += 1000) cues.push_back({at, at + 800, "Thank you."});
    cues.push_back({760'000, 761'000, "thank you. "});
    cues.push_back({800'000, 801'000, "Two."});
    cues.push_back({802'000, 803'000, "Two."});
    cues.push_back({3'700'000, 3'701'000, "Again\nand again."});
    cues.push_back({3'702'000, 3'703'000, "again and again."});
    cues.push_back({3'704'000, 3'705'000, "Again and AGAIN."});

    // Nine "Thank you." cues become one and three forms of "Again and again." become one, 8 + 2 =
    // 10 lines removed; the pair of "Two." stays.
    const auto cleaned = layout::remove_repeats(cues);
    EXPECT_EQ(texts(cleaned.cues),
              (std::vector<std::string>{"Hello.", "Thank you.", "Two.", "Two.", "Again\nand again."}));
    // Over their span, within the longest a cue may stay.
    EXPECT_EQ(cleaned.cues[1].start_ms, 751'000u);
    // The merged cue would run to 761000 ms but stops at 751000 + 7000.
    EXPECT_EQ(cleaned.cues[1].end_ms, 758'000u);
    EXPECT_EQ(cleaned.cues[4].end_ms, 3'705'000u);
    // The times are the first repeats' starts: 751000 ms reads 12:31 and 3700000 ms reads 1:01:40.
    EXPECT_EQ(cleaned.note, "Removed 10 repeated lines at 12:31 and 1:01:40");

    // "Hello." and two "Thank you." cues: a pair of repeats is kept, and with nothing removed the
    // note is empty.
    EXPECT_EQ(layout::remove_repeats(std::vector<Cue>(cues.begin(), cues.begin() + 3)).note, "");
}

} // namespace
} // namespace orvanta
