/*
 * Tests the SRT subtitle helpers. These cover which forms `parse_timestamp` accepts and where it
 * overflows, and how `parse` finds blocks by a timing line in a block's first or second line. They
 * also cover how `serialize` numbers blocks and formats times, and how `pad_short_cues` lengthens
 * cues in place. Conversion of `Cue` to and from nlohmann JSON is tested with its exact error
 * messages.
 */
#include "core/srt.hpp"
#include "support/cue_print.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

// The largest millisecond value, used for the saturation and JSON range cases.
constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(SrtTimestamp, AcceptsOnlyTheWrittenForms)
{
    // The form is hours:minutes:seconds plus a fraction after ',' or '.', trimmed of surrounding
    // whitespace including Unicode spaces. The fraction's digits are read as a whole number of
    // milliseconds, so ".5" adds 5 ms and ",5000" adds 5000 ms. Minutes and seconds aren't
    // range-checked: 75 min plus 61 s gives 4,500,000 + 61,000 = 4,561,000. Each field may carry a
    // '+', but not a '-' or inner spaces. 5124095576030 is the largest hour count whose product
    // with 3,600,000 fits in 64 bits.
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"00:01:02,500", 62'500},
        {"0:1:2.500", 62'500},
        {" 1:02:03,4 ", 3'723'004},
        {"00:00:01.5", 1'005},
        {"00:00:00,5000", 5'000},
        {"00:75:61,000", 4'561'000},
        {"+1:+2:+3,+4", 3'723'004},
        {"\u3000"
         "00:00:01,000\t",
         1'000},
        {"5124095576030:00:00,000", 5'124'095'576'030ull * 3'600'000},
        {"00:01:02", std::nullopt},
        {"00:00:01:02,000", std::nullopt},
        {"01:02,000", std::nullopt},
        {"00:-1:02,000", std::nullopt},
        {"00:01:02,500 more", std::nullopt},
        {"00:01:02,", std::nullopt},
        {"00::02,500", std::nullopt},
        {"00:+:02,500", std::nullopt},
        {"00:01:02.500,1", std::nullopt},
        {"00: 01:02,500", std::nullopt},
        {"18446744073709551616:00:00,000", std::nullopt},
        {"5124095576031:00:00,000", std::nullopt}, // the total would wrap
        {"", std::nullopt},
    };
    for (auto [text, want] : cases) EXPECT_EQ(srt::parse_timestamp(text), want) << text;
}

TEST(SrtParse, ReadsBlocksWithTheirTimingLine)
{
    struct Case
    {
        const char* name;
        std::string_view text;
        std::vector<Cue> cues;
    };
    // Lines end at "\r\n", "\n" or a lone "\r". The timing line must be a block's first or second
    // line, and whatever precedes it is ignored. Text lines are trimmed and joined with "\n" up to
    // a blank line, and the lines after that are skipped until a block with a valid timing line
    // starts. A timing without a fraction, or with anything after the end time, is rejected. Cues
    // keep file order and are not sorted.
    const Case cases[] = {
        {"crlf", "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n", {{1'000, 2'000, "Hi"}}},
        {"lone cr", "1\r00:00:01,000 --> 00:00:02,000\rHi\r", {{1'000, 2'000, "Hi"}}},
        {"no index", "00:00:01,000 --> 00:00:02,000\nHi", {{1'000, 2'000, "Hi"}}},
        {"any index", "cue seven\n00:00:01,000 --> 00:00:02,000\nHi\n", {{1'000, 2'000, "Hi"}}},
        {"timing third", "WEBVTT\nKind: x\n00:00:01,000 --> 00:00:02,000\nHi\n", {}},
        {"no text at end", "1\n00:00:01,000 --> 00:00:02,000", {{1'000, 2'000, ""}}},
        {"fractions as written", "1\n00:00:01.5 --> 00:00:02.25\nHi\n", {{1'005, 2'025, "Hi"}}},
        {"no spaces at arrow", "1\n00:00:01,000-->00:00:02,000\nHi\n", {{1'000, 2'000, "Hi"}}},
        {"no fraction", "1\n00:00:01 --> 00:00:02\nHi\n", {}},
        {"position after end", "1\n00:00:01,000 --> 00:00:02,000 X1:10\nHi\n", {}},
        {"lines joined and trimmed",
         "1\n00:00:01,000 --> 00:00:02,000\n  two\nlines  \n",
         {{1'000, 2'000, "two\nlines"}}},
        {"blank line ends text",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n \t\nB\n2\n00:00:03,000 --> 00:00:04,000\nC\n",
         {{1'000, 2'000, "A"}}},
        {"order and extra blank lines",
         "\n\n2\n00:00:05,000 --> 00:00:06,000\nLater\n\n\n\n1\n00:00:01,000 --> 00:00:02,000\nEarlier\n\n",
         {{5'000, 6'000, "Later"}, {1'000, 2'000, "Earlier"}}},
        {"nothing valid", "just some text\n\nmore\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(srt::parse(c.text), c.cues) << c.name;
}

TEST(SrtSerialize, WritesNumberedBlocks)
{
    // Blocks are numbered from 1 and hours have at least two digits (123 stays 123). Leading blank
    // lines and per-line whitespace are trimmed from the text. Blocks are separated by one blank
    // line, and the last ends with a single newline.
    EXPECT_EQ(srt::serialize({{1'000, 2'500, "Hello"}, {3'000, 4'000, "World"}}),
              "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
    EXPECT_EQ(srt::serialize({{62'500, 123ull * 3'600'000 + 59'999, " \n Hello\nthere \n"}}),
              "1\n00:01:02,500 --> 123:00:59,999\nHello\nthere\n");
    EXPECT_EQ(srt::serialize({{0, 0, ""}}), "1\n00:00:00,000 --> 00:00:00,000\n\n");
    EXPECT_EQ(srt::serialize({}), "");
}

TEST(SrtSerialize, RoundTripsThroughParse)
{
    const std::vector<Cue> cues = {{0, 999, "first"},
                                   {1'000, 3'723'004, "two\nlines"},
                                   {400ull * 3'600'000, 400ull * 3'600'000 + 1, "日本語"}};
    // Times and text that serialize exactly must parse back to equal cues.
    EXPECT_EQ(srt::parse(srt::serialize(cues)), cues);
}

TEST(SrtPad, LengthensShortCuesUpToTheNextStart)
{
    struct Case
    {
        const char* name;
        std::vector<Cue> cues;
        std::vector<std::uint64_t> ends;
    };
    // The padded end is max(end, min(start + minimum, next start)), and the last cue gets start +
    // minimum. So {0,200} before a cue at 600 ends at 600. A next start before the current end
    // leaves the end as it was. Near the top of the range the sum saturates at `u64_max`.
    const Case cases[] = {
        {"stops at next start", {{0, 200, ""}, {600, 700, ""}}, {600, 1'600}},
        {"long enough", {{0, 1'500, ""}, {2'000, 3'000, ""}}, {1'500, 3'000}},
        {"never shortened", {{0, 200, ""}, {100, 5'000, ""}}, {200, 5'000}},
        {"next starts earlier", {{1'000, 1'200, ""}, {500, 600, ""}}, {1'200, 1'500}},
        {"saturates at the end", {{u64_max - 10, u64_max - 5, ""}}, {u64_max}},
    };
    // Each case is copied because `pad_short_cues` changes the vector it is given.
    for (auto c : cases) {
        const auto& padded = srt::pad_short_cues(c.cues, 1'000);
        // The returned reference is the argument itself, so padding happens in place.
        EXPECT_EQ(&padded, &c.cues) << c.name;
        std::vector<std::uint64_t> ends;
        for (const auto& cue : padded) ends.push_back(cue.end_ms);
        EXPECT_EQ(ends, c.ends) << c.name;
    }
}

TEST(CueJson, RoundTripsWithKeysInOrder)
{
    const Cue cue{1'000, 2'500, "Hi \"there\"\n日本"};
    // `ordered_json` keeps insertion order, so the dump shows the order in which the conversion
    // writes the keys.
    const nlohmann::ordered_json written = cue;
    EXPECT_EQ(written.dump(), R"({"start_ms":1000,"end_ms":2500,"text":"Hi \"there\"\n日本"})");
    EXPECT_EQ(nlohmann::json::parse(written.dump()).get<Cue>(), cue);
    EXPECT_EQ(nlohmann::ordered_json::parse(written.dump()).get<Cue>(), cue);

    // Reading ignores key order and extra keys.
    const nlohmann::json built = {{"text", "x"}, {"end_ms", 2}, {"start_ms", 1}, {"extra", true}};
    EXPECT_EQ(built.get<Cue>(), (Cue{1, 2, "x"}));
    const std::vector<Cue> list = {cue, {u64_max, u64_max, ""}};
    // The largest 64-bit values survive the conversion unchanged.
    EXPECT_EQ(nlohmann::json(list).get<std::vector<Cue>>(), list);
}

TEST(CueJson, RejectsMalformedCuesWithAClearMessage)
{
    // Messages name the field and give the expected and found types; a negative and a fractional
    // number are both reported as "found number".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"start_ms":1,"end_ms":2})", "missing field `text` in struct Cue"},
        {R"({"end_ms":2,"text":""})", "missing field `start_ms` in struct Cue"},
        {R"({"start_ms":"1","end_ms":2,"text":""})",
         "invalid type for field `start_ms` in struct Cue: expected an unsigned integer, found string"},
        {R"({"start_ms":1,"end_ms":-2,"text":""})",
         "invalid type for field `end_ms` in struct Cue: expected an unsigned integer, found number"},
        {R"({"start_ms":1,"end_ms":2.5,"text":""})",
         "invalid type for field `end_ms` in struct Cue: expected an unsigned integer, found number"},
        {R"({"start_ms":1,"end_ms":2,"text":null})",
         "invalid type for field `text` in struct Cue: expected a string, found null"},
        {R"([1,2,"x"])", "invalid type for struct Cue: expected an object, found array"},
    };
    for (auto [text, message] : cases) {
        try {
            (void)nlohmann::json::parse(text).get<Cue>();
            ADD_FAILURE() << text << " was accepted";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_EQ(std::string_view(e.what()), message);
        }
    }
}

} // namespace
} // namespace orvanta
