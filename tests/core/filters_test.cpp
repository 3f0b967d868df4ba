#include "core/filters.hpp"

#include <gtest/gtest.h>

#include <span>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using Case = std::pair<std::string_view, std::optional<std::string_view>>;

void expect_codes(std::span<const Case> cases)
{
    for (auto [name, want] : cases) {
        const auto got = jav_code(name);
        EXPECT_EQ(got, want ? std::optional<std::string>(*want) : std::nullopt) << name;
    }
}

TEST(JavCode, FindsEachKindOfCodeAsWritten)
{
    const Case cases[] = {
        {"ABC-123.mp4", "ABC-123"},
        {"abc123.mkv", "abc123"},
        {"fc2-ppv-1234567.mp4", "fc2-ppv-1234567"},
        {"FC2-PPV-1234.mp4", "PPV-1234"}, // too few digits for pattern 1; pattern 4 starts after the "-"
        {"123456_789.mp4", "123456_789"},
        {"123456-78", "123456-78"},
        {"300MIUM-123.mp4", "300MIUM-123"},
        {"SSIS-001-C.mp4", "SSIS-001-C"},
        {"[Studio] ABP-456 1080p.mp4", "ABP-456"},
        {"ABC-123x.mp4", "ABC-123x"},
        {"ABC-123xy.mp4", std::nullopt},
        {"show.ABC-123.part1.mp4", "ABC-123"},
        {"ABC-123_uncensored.mp4", "ABC-123"},
        {"holiday.mp4", std::nullopt},
        {"IMG_0001.mp4", std::nullopt},
        {"ABC-123", "ABC-123"},
        {"", std::nullopt},
        {".mp4", std::nullopt},
    };
    expect_codes(cases);
}

TEST(JavCode, EarlierPatternsWinOverEarlierPositions)
{
    const Case cases[] = {
        // pattern 1 beats a letter code further left
        {"ABC-123 FC2-PPV-123456.mp4", "FC2-PPV-123456"},
        // pattern 2 beats pattern 4 further left
        {"ABC-123 240101-01.mp4", "240101-01"},
        // within one pattern the leftmost match wins
        {"ABC-123 DEF-456.mp4", "ABC-123"},
    };
    expect_codes(cases);
}

TEST(JavCode, DigitsAndWordBoundariesAreUnicode)
{
    const Case cases[] = {
        {"ABC-\uFF11\uFF12\uFF13.mp4", "ABC-\uFF11\uFF12\uFF13"}, // full-width digits count as digits
        {"\u65E5\u672CABC-123.mp4", std::nullopt},                // glued to CJK letters: no boundary
        {"\u65E5\u672C ABC-123.mp4", "ABC-123"},
        {"\u65E5\u672C\u3000ABC-123.mp4", "ABC-123"}, // an ideographic space is a boundary...
        {"ABC-123\u3000x.mp4", std::nullopt},         // ...but no follower
        {"\u00C9ABC-123.mp4", std::nullopt},          // a Latin letter outside ASCII glues too
    };
    expect_codes(cases);
}

// Linux file names are bytes: an invalid sequence is never part of a code
// nor a follower, but a valid code beside it is still found.
TEST(JavCode, InvalidBytesAreNeverPartOfACode)
{
    const Case cases[] = {
        {"ABC-\377123.mp4", std::nullopt}, {"ABC-123\377.mp4", std::nullopt},
        {"\377\376.mp4", std::nullopt},    {"\303", std::nullopt},
        {"\377ABC-123.mp4", "ABC-123"},    {"ABC-123 \351t\351.mp4", "ABC-123"},
    };
    expect_codes(cases);
}

TEST(JavCode, ConcurrentCallersShareThePatterns)
{
    std::vector<std::thread> threads;
    std::vector<int> found(4, 0);
    for (std::size_t t = 0; t < found.size(); ++t)
        threads.emplace_back([&found, t] {
            for (int i = 0; i < 200; ++i)
                found[t] += jav_code("ABC-123.mp4") == "ABC-123" && !jav_code("holiday.mp4");
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found, std::vector<int>(4, 200));
}

} // namespace
} // namespace orvanta
