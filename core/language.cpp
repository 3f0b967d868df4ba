#include "core/language.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace orvanta::language {

namespace {

constexpr std::string_view codes =
    "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv "
    "dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig "
    "ii ik io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh "
    "mi mk ml mn mr ms mt my na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru "
    "rw sa sc sd se sg si sk sl sm sn so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug "
    "uk ur uz ve vi vo wa wo xh yi yo za zh zu";

// Lower case, as the names are compared.
constexpr std::pair<std::string_view, std::string_view> names[] = {
    {"english", "en"},    {"japanese", "ja"}, {"german", "de"},     {"french", "fr"},     {"spanish", "es"},
    {"chinese", "zh"},    {"mandarin", "zh"}, {"cantonese", "zh"},  {"korean", "ko"},     {"italian", "it"},
    {"portuguese", "pt"}, {"russian", "ru"},  {"dutch", "nl"},      {"polish", "pl"},     {"swedish", "sv"},
    {"norwegian", "no"},  {"danish", "da"},   {"finnish", "fi"},    {"turkish", "tr"},    {"arabic", "ar"},
    {"hindi", "hi"},      {"thai", "th"},     {"vietnamese", "vi"}, {"indonesian", "id"}, {"malay", "ms"},
    {"ukrainian", "uk"},  {"czech", "cs"},    {"greek", "el"},      {"hebrew", "he"},     {"hungarian", "hu"},
    {"romanian", "ro"},   {"persian", "fa"},  {"bengali", "bn"},    {"tagalog", "tl"},    {"filipino", "tl"},
    {"deutsch", "de"},    {"français", "fr"}, {"español", "es"},    {"italiano", "it"},   {"português", "pt"},
    {"日本語", "ja"},     {"中文", "zh"},     {"한국어", "ko"},     {"русский", "ru"},    {"jp", "ja"},
    {"jpn", "ja"},        {"eng", "en"},      {"deu", "de"},        {"ger", "de"},        {"fra", "fr"},
    {"spa", "es"},        {"zho", "zh"},      {"chi", "zh"},        {"kor", "ko"},        {"cn", "zh"},
};

} // namespace

bool is_code(std::string_view code)
{
    if (code.size() != 2 || !std::ranges::all_of(code, [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    for (std::size_t at = 0; at < codes.size(); at += 3)
        if (codes.substr(at, 2) == code) return true;
    return false;
}

std::optional<std::string_view> code_for(std::string_view name)
{
    const auto key = text::ascii_lower(name);
    for (const auto& [known, code] : names)
        if (known == key) return code;
    return std::nullopt;
}

std::optional<std::string_view> code_of(std::string_view code_or_name)
{
    const auto trimmed = text::trim(code_or_name);
    const auto lower = text::ascii_lower(trimmed);
    // Codes are two letters apart from their neighbours' by a space, so a
    // match of two letters is always a whole code.
    if (is_code(lower)) return codes.substr(codes.find(lower), 2);
    return code_for(trimmed);
}

} // namespace orvanta::language
