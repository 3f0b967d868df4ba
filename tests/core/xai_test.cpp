#include "core/transcribe/xai.hpp"
#include "support/cue_print.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

TEST(XaiReply, ReadsWordsKeepingThoseWithoutTimes)
{
    const json reply{{"words",
                      {{{"text", "zero"}, {"end", 0.5}},
                       {{"text", 42}, {"start", 1}, {"end", 2}},
                       {{"text", "next"}, {"start", "3"}, {"end", " 3.5 "}},
                       {{"text", "late"}, {"start", 6}}}}};
    // A missing start is the beginning; a missing end makes a zero-length
    // word, which the grouping stretches to its shortest span.
    EXPECT_EQ(Xai::cues(reply),
              (std::vector<Cue>{{0, 500, "zero"}, {3'000, 3'500, "next"}, {6'000, 6'300, "late"}}));
    EXPECT_EQ(Xai::cues({{"text", "no words"}}), std::vector<Cue>{});
}

TEST(XaiReply, ReadsSpeakersAsNumbersOrNumericStrings)
{
    // Two words half a second apart: one cue for one speaker, two for two.
    const std::pair<json, std::size_t> cases[] = {
        {"2", 2}, {" 2 ", 2}, {-2, 2},    {"+1", 1},    {"1", 1},
        {2.0, 1}, {true, 1},  {"two", 1}, {nullptr, 1}, {18446744073709551615u, 1},
    };
    for (const auto& [second, want] : cases) {
        const json reply{{"words",
                          {{{"text", "Hello"}, {"start", 0.0}, {"end", 1.0}, {"speaker", 1}},
                           {{"text", "there"}, {"start", 1.5}, {"end", 2.5}, {"speaker", second}}}}};
        EXPECT_EQ(Xai::cues(reply).size(), want) << second.dump();
    }
}

TEST(XaiRequest, SendsTwoLetterLanguageCodes)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ja", "ja"}, {"JA", "ja"}, {" jp ", "ja"}, {"jpn", "ja"}, {"eng", "en"}, {"en-US", "en"}, {"", ""},
    };
    for (auto [language, want] : cases) EXPECT_EQ(Xai::language_code(language), want) << language;
}

} // namespace
} // namespace orvanta::transcribe
