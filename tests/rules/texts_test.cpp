/*
 * Pins the wording of the text helpers with tables of inputs and the text each must give: media
 * lengths, relative ages, byte sizes and word lists. Each table row is checked on its own, and a
 * failure reports its input, so one wrong rounding boundary names itself.
 */
#include "rules/texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::rules {
namespace {

// Seconds to the nearest one below a minute; from a minute on, whole hours
// and minutes, the seconds left over never rounding a length up.
TEST(Texts, LengthsDropLeftoverSeconds)
{
    // Traced boundaries: 59.6 rounds to 60 seconds, which is already "1m". 119.4 rounds to 119,
    // still "1m", while 119.6 rounds to 120, "2m". 3659 is "1h" with 59 seconds dropped. Negative,
    // NaN and infinite lengths all read "0s".
    const std::pair<double, std::string> cases[] = {
        {0, "0s"},      {0.4, "0s"},     {45.4, "45s"}, {59, "59s"},     {59.4, "59s"},
        {59.6, "1m"},   {60, "1m"},      {89, "1m"},    {119.4, "1m"},   {119.6, "2m"},
        {3599, "59m"},  {3600, "1h"},    {3659, "1h"},  {3660, "1h 1m"}, {3725, "1h 2m"},
        {90000, "25h"}, {144000, "40h"}, {-3, "0s"},    {NAN, "0s"},     {INFINITY, "0s"},
    };
    for (const auto& [seconds, want] : cases) EXPECT_EQ(length_text(seconds), want) << seconds;
}

TEST(Texts, AgesNameTheLargestWholeUnit)
{
    // Ages count back from a fixed now, so the table doesn't depend on the clock; negative offsets
    // are moments in the future.
    constexpr std::int64_t now = 2'000'000'000, minute = 60, hour = 3600, day = 86400;
    // A count of one becomes a word such as "yesterday" or "last week". So 8 days reads "last
    // week" while 20 days reads "2 weeks ago".
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "now"},
        {1, "1 second ago"},
        {59, "59 seconds ago"},
        {minute, "1 minute ago"},
        {3 * hour, "3 hours ago"},
        {day, "yesterday"},
        {2 * day + hour, "2 days ago"},
        {8 * day, "last week"},
        {20 * day, "2 weeks ago"},
        {45 * day, "last month"},
        {200 * day, "6 months ago"},
        {400 * day, "last year"},
        {3 * 365 * day, "3 years ago"},
        {-5 * minute, "in 5 minutes"},
        {-day, "tomorrow"},
    };
    for (const auto& [ago, want] : cases) EXPECT_EQ(age_text(now - ago, now), want) << ago;
}

// Powers of 1000, one decimal; a value that would print as "1000.0" of a
// unit moves up to the next.
TEST(Texts, SizesReadInPowersOfAThousand)
{
    // 999,949,999 bytes is 999.949999 MB and prints as "999.9 MB". 999,960,000 would print as
    // "1000.0 MB", so it moves up to "1.0 GB". TB is the top unit, so 5e15 bytes stays "5000.0
    // TB".
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 kB"},
        {1500, "1.5 kB"},
        {86'400'000, "86.4 MB"},
        {999'949'999, "999.9 MB"},
        {999'960'000, "1.0 GB"},
        {1'200'000'000'000, "1.2 TB"},
        {5'000'000'000'000'000, "5000.0 TB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(size_text(bytes), want) << bytes;
}

TEST(Texts, ListsJoinTheLastWordApart)
{
    using Words = std::vector<std::string>;
    const std::pair<Words, std::string> cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a and b"},
        {{"a", "b", "c"}, "a, b and c"},
    };
    for (const auto& [words, text] : cases) EXPECT_EQ(listed(words), text);
    // The second argument replaces the word that joins the last item.
    EXPECT_EQ(listed({"srt", "vtt", "ass"}, " or "), "srt, vtt or ass");
}

} // namespace
} // namespace orvanta::rules
