#include "core/language.hpp"

#include <gtest/gtest.h>

namespace orvanta::language {
namespace {

// Services report the language heard in their own forms: a code of two or
// three letters, an English name, a tag with a region.
TEST(Language, ReadsTheFormsServicesReportIn)
{
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"ja", "ja"},       {"JA", "ja"},        {"jpn", "ja"},           {"eng", "en"},
        {"kor", "ko"},      {"zho", "zh"},       {"chi", "zh"},           {"cmn", "zh"},
        {"spa", "es"},      {"fra", "fr"},       {"fre", "fr"},           {"deu", "de"},
        {"ger", "de"},      {"english", "en"},   {"japanese", "ja"},      {" Korean ", "ko"},
        {"en-US", "en"},    {"zh_Hant", "zh"},   {"pt-BR", "pt"},         {"klingon", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"xx-YY", std::nullopt}, {"english-US", std::nullopt},
    };
    for (auto [reported, want] : cases) EXPECT_EQ(code_of_heard(reported), want) << reported;
}

TEST(Language, NamesCodesInEnglish)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"en", "English"}, {"ja", "Japanese"}, {"zh", "Chinese"}, {"tl", "Tagalog"}, {"sn", "sn"},
    };
    for (auto [code, name] : cases) EXPECT_EQ(english_name(code), name) << code;
    // Every language offered by name is a code whose name reads back as it.
    const auto offered = named();
    EXPECT_GE(offered.size(), std::size_t(40));
    for (const auto& [code, name] : offered) {
        EXPECT_TRUE(is_code(code)) << code;
        EXPECT_EQ(english_name(code), name) << code;
        EXPECT_EQ(code_for(name), code) << name;
    }
}

} // namespace
} // namespace orvanta::language
