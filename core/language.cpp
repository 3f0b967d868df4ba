#include "core/language.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace orvanta::language {

namespace {

constexpr std::string_view codes =
    "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv "
    "dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig "
    "ii ik io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh "
    "mi mk ml mn mr ms mt my na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru "
    "rw sa sc sd se sg si sk sl sm sn so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug "
    "uk ur uz ve vi vo wa wo xh yi yo za zh zu";

// One row a language: its code, its English name, and the other ways people
// and services write it, lower case and apart by spaces: its own name, its
// ISO 639-2 codes (the bibliographic one too where it differs), the
// ISO 639-3 code services use for its main variety, and common slips.
struct Known
{
    std::string_view code;
    std::string_view name;
    std::string_view others;
};

constexpr Known known[] = {
    {"en", "English", "eng"},
    {"ja", "Japanese", "jpn jp 日本語"},
    {"zh", "Chinese", "zho chi cmn yue mandarin cantonese cn 中文"},
    {"ko", "Korean", "kor 한국어"},
    {"es", "Spanish", "spa castilian español"},
    {"fr", "French", "fra fre français"},
    {"de", "German", "deu ger deutsch"},
    {"it", "Italian", "ita italiano"},
    {"pt", "Portuguese", "por português"},
    {"ru", "Russian", "rus русский"},
    {"nl", "Dutch", "nld dut flemish"},
    {"pl", "Polish", "pol"},
    {"sv", "Swedish", "swe"},
    {"no", "Norwegian", "nor nob"},
    {"da", "Danish", "dan"},
    {"fi", "Finnish", "fin"},
    {"tr", "Turkish", "tur"},
    {"ar", "Arabic", "ara"},
    {"hi", "Hindi", "hin"},
    {"th", "Thai", "tha"},
    {"vi", "Vietnamese", "vie"},
    {"id", "Indonesian", "ind"},
    {"ms", "Malay", "msa may"},
    {"uk", "Ukrainian", "ukr"},
    {"cs", "Czech", "ces cze"},
    {"el", "Greek", "ell gre"},
    {"he", "Hebrew", "heb"},
    {"hu", "Hungarian", "hun"},
    {"ro", "Romanian", "ron rum moldavian moldovan"},
    {"fa", "Persian", "fas per"},
    {"bn", "Bengali", "ben"},
    {"tl", "Tagalog", "tgl fil filipino"},
    {"ca", "Catalan", "cat"},
    {"hr", "Croatian", "hrv"},
    {"sr", "Serbian", "srp"},
    {"sk", "Slovak", "slk slo"},
    {"sl", "Slovenian", "slv"},
    {"bg", "Bulgarian", "bul"},
    {"lt", "Lithuanian", "lit"},
    {"lv", "Latvian", "lav"},
    {"et", "Estonian", "est"},
    {"ur", "Urdu", "urd"},
    {"ta", "Tamil", "tam"},
    {"te", "Telugu", "tel"},
    {"mr", "Marathi", "mar"},
    {"sw", "Swahili", "swa"},
    {"af", "Afrikaans", "afr"},
    {"cy", "Welsh", "cym"},
};

// Whether `word` is one of the space-separated words of `list`.
bool among(std::string_view list, std::string_view word)
{
    for (std::size_t at = 0; at < list.size();) {
        auto end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == word) return true;
        at = end + 1;
    }
    return false;
}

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
    for (const auto& language : known)
        if (key == text::ascii_lower(language.name) || among(language.others, key)) return language.code;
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

std::optional<std::string_view> code_of_heard(std::string_view reported)
{
    if (auto code = code_of(reported)) return code;
    const auto trimmed = text::trim(reported);
    // A tag's language is a code of two or three letters; a longer word
    // before a dash is no tag.
    const auto tag_end = trimmed.find_first_of("-_");
    if (tag_end != 2 && tag_end != 3) return std::nullopt;
    return code_of(trimmed.substr(0, tag_end));
}

std::vector<Named> named()
{
    std::vector<Named> languages;
    for (const auto& language : known) languages.push_back({language.code, language.name});
    return languages;
}

std::string english_name(std::string_view code)
{
    for (const auto& language : known)
        if (language.code == code) return std::string(language.name);
    return std::string(code);
}

} // namespace orvanta::language
