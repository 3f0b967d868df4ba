/*
 * Tests the UTF-8 text helpers: counting and cutting by character, trimming Unicode white space,
 * repairing invalid sequences, changing ASCII case and reading environment variables.
 */
#include "core/text.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Text, CountsAndTrimsByCharacter)
{
    EXPECT_EQ(text::char_count("日本語abc"), 6u);
    // Each byte of an invalid sequence counts as one character.
    EXPECT_EQ(text::char_count("\xff\xfe"), 2u);
    EXPECT_EQ(text::first_chars("日本語abc", 4), "日本語a");
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
    // Trimming removes Unicode spaces such as the ideographic and no-break spaces, not only ASCII
    // ones.
    EXPECT_EQ(text::trim("\u3000 \t hello world\n\u00a0"), "hello world");
    EXPECT_EQ(text::trim(" \xe3\x80"), "\xe3\x80") << "a truncated sequence is not white space";
    EXPECT_EQ(text::trim("   "), "");
}

TEST(Text, ReplacesInvalidSequences)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "café"},
        {"a\xffz", "a\uFFFDz"},
        {"\xc0\x80", "\uFFFD\uFFFD"},           // overlong
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, // surrogate
        {"\xe6\x97", "\uFFFD\uFFFD"},           // truncated
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(text::to_valid_utf8(in), out);
        // is_valid_utf8 holds exactly when repair changes nothing.
        EXPECT_EQ(text::is_valid_utf8(in), in == out);
    }
}

TEST(Text, ChangesCaseOfAsciiLettersOnly)
{
    EXPECT_EQ(text::ascii_upper("open-ai_2 é z"), "OPEN-AI_2 é Z");
    EXPECT_EQ(text::ascii_lower("OPEN-AI_2 É Z"), "open-ai_2 É z");
}

TEST(Text, EnvValueIgnoresUnsetAndNonUtf8Values)
{
    // An unset or non-UTF-8 value reads as absent rather than repaired; an empty value and
    // surrounding spaces are kept as they are.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {nullptr, std::nullopt},  {"", ""}, {" spaced ", " spaced "}, {"caf\xc3\xa9", "café"},
        {"a\xffz", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        test::ScopedEnv env("ORVANTA_TEXT_TEST", value);
        EXPECT_EQ(text::env_value("ORVANTA_TEXT_TEST"), want) << (value ? value : "(unset)");
    }
}

} // namespace
} // namespace orvanta
