/*
 * Holds the per-language break rules and line widths, and finds the row for a language by code,
 * English name or the script of its text. Word lists are sorted arrays, checked at compile time
 * because `break_between` searches them by binary search, and each row's `Rules` points at them.
 * `language_named` returns a pointer into the static table or null. `language_of` falls back to
 * counting letters by script, and `row_for` assumes its code is in the table.
 */
#include "core/layout_languages.hpp"

#include "core/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace orvanta::layout {

namespace {

// Words before which a break rates Opening.
constexpr std::string_view english_opens[] = {
    "about",  "after",  "against",  "although", "and",     "around",  "as",      "at",    "because",
    "before", "behind", "between",  "but",      "by",      "during",  "for",     "from",  "if",
    "in",     "into",   "like",     "nor",      "of",      "on",      "or",      "since", "so",
    "than",   "that",   "though",   "through",  "to",      "toward",  "towards", "under", "unless",
    "until",  "when",   "whenever", "where",    "whereas", "whether", "which",   "while", "who",
    "whom",   "whose",  "with",     "within",   "without", "yet",
};
// Words after which a break rates Poor. A word may be in both lists, as "and" is, so a break
// before it is good and one after it poor.
constexpr std::string_view english_binds[] = {
    "a",       "about",   "after", "against", "among", "an",     "and",     "another", "any",  "at",
    "before",  "between", "but",   "by",      "each",  "either", "every",   "for",     "from", "he",
    "her",     "his",     "i",     "if",      "in",    "into",   "it",      "its",     "my",   "neither",
    "no",      "nor",     "of",    "on",      "onto",  "or",     "our",     "she",     "some", "such",
    "than",    "the",     "their", "these",   "they",  "this",   "those",   "through", "to",   "toward",
    "towards", "under",   "very",  "we",      "with",  "within", "without", "you",     "your",
};
// Lower case with their full stop, as `is_abbreviation` compares the lower-cased word without its
// closing marks.
constexpr std::string_view english_abbreviations[] = {
    "dr.", "e.g.", "i.e.", "jr.", "mr.", "mrs.", "ms.", "mt.", "no.", "prof.", "sr.", "st.", "vs.",
};
constexpr Rules english{
    .opens = english_opens, .binds = english_binds, .abbreviations = english_abbreviations};

constexpr std::string_view spanish_opens[] = {
    "a",     "aunque", "con",   "cuando",   "de",    "desde", "donde", "e",   "en",
    "entre", "hacia",  "hasta", "mientras", "o",     "para",  "pero",  "por", "porque",
    "que",   "si",     "sin",   "sino",     "sobre", "u",     "y",
};
constexpr std::string_view spanish_binds[] = {
    "a",   "con", "de",  "del", "el",  "en",   "esa",  "ese", "esta", "este",
    "la",  "las", "los", "mi",  "mis", "para", "por",  "que", "sin",  "su",
    "sus", "tu",  "tus", "un",  "una", "unas", "unos", "y",   "yo",
};
constexpr std::string_view spanish_abbreviations[] = {"dr.", "dra.", "sr.", "sra.", "srta.", "ud.", "uds."};
constexpr Rules spanish{
    .opens = spanish_opens, .binds = spanish_binds, .abbreviations = spanish_abbreviations};

constexpr std::string_view french_opens[] = {
    "avec", "car", "chez",  "comme", "dans",  "de",  "donc", "en",   "entre", "et",  "lorsque", "mais", "ni",
    "ou",   "par", "parce", "pour",  "quand", "que", "qui",  "sans", "si",    "sur", "vers",    "à",
};
constexpr std::string_view french_binds[] = {
    "au",    "aux",   "avec", "ce",  "ces", "cet", "cette", "dans", "de",    "des",   "du",  "elle",
    "elles", "et",    "il",   "ils", "je",  "la",  "le",    "les",  "leur",  "leurs", "ma",  "mes",
    "mon",   "notre", "nous", "on",  "ou",  "par", "pour",  "que",  "sa",    "sans",  "ses", "son",
    "sur",   "ta",    "tes",  "ton", "tu",  "un",  "une",   "vos",  "votre", "vous",  "à",
};
constexpr std::string_view french_abbreviations[] = {"dr.", "m.", "mlle.", "mme.", "p.ex."};
constexpr Rules french{.opens = french_opens, .binds = french_binds, .abbreviations = french_abbreviations};

constexpr std::string_view german_opens[] = {
    "aber", "als",   "an",  "auf",  "aus",  "bei",     "dass", "denn", "durch",
    "für",  "in",    "mit", "nach", "ob",   "obwohl",  "oder", "ohne", "sondern",
    "und",  "unter", "von", "weil", "wenn", "während", "zu",   "über",
};
constexpr std::string_view german_binds[] = {
    "an",   "auf",   "aus",   "bei",   "das",   "dem",   "den", "der", "des", "die",   "du",  "ein",
    "eine", "einem", "einen", "einer", "eines", "er",    "für", "ich", "in",  "meine", "mit", "nach",
    "oder", "sein",  "seine", "sie",   "und",   "unser", "von", "wir", "zu",  "über",
};
constexpr std::string_view german_abbreviations[] = {"bzw.", "dr.", "hr.", "nr.", "usw.", "z.b."};
constexpr Rules german{.opens = german_opens, .binds = german_binds, .abbreviations = german_abbreviations};

// Particles close a phrase: the natural place to end a Japanese line.
constexpr std::string_view japanese_closes[] = {
    "から", "が",   "けど", "けれど", "たら", "って", "て", "で", "と",   "に", "ね",
    "の",   "ので", "のに", "は",     "へ",   "まで", "も", "よ", "より", "を",
};
// Japanese has no opens or binds: `kana_phrases` sends its breaks through the particle and
// hiragana checks.
constexpr Rules japanese{.closes = japanese_closes, .kana_phrases = true};

// Empty lists: only punctuation rates breaks for Chinese, Korean and unnamed spaced text.
constexpr Rules no_word_rules{};

// Names are lower case because `language_named` compares them with the lower-cased setting.
constexpr Language languages[] = {
    {"en", "english", spaced_width, &english}, {"es", "spanish", spaced_width, &spanish},
    {"fr", "french", spaced_width, &french},   {"de", "german", spaced_width, &german},
    {"ja", "japanese", 13, &japanese},         {"zh", "chinese", 16, &no_word_rules},
    {"ko", "korean", 16, &no_word_rules},
};
// Fallback for text that is not mostly CJK; it is outside the table, so no setting names it.
constexpr Language spaced_text{"", "", spaced_width, &no_word_rules};

template <std::size_t N>
constexpr bool sorted(const std::string_view (&words)[N])
{
    // The order is UTF-8 byte order, which is why words such as "à" and "über" sit at the ends of
    // their lists.
    return std::ranges::is_sorted(words);
}
static_assert(sorted(english_opens) && sorted(english_binds) && sorted(english_abbreviations));
static_assert(sorted(spanish_opens) && sorted(spanish_binds) && sorted(spanish_abbreviations));
static_assert(sorted(french_opens) && sorted(french_binds) && sorted(french_abbreviations));
static_assert(sorted(german_opens) && sorted(german_binds) && sorted(german_abbreviations));
static_assert(sorted(japanese_closes));

bool is_kana(char32_t c)
{
    // Hiragana and katakana blocks together.
    return c >= 0x3040 && c <= 0x30FF;
}

bool is_hangul(char32_t c)
{
    // Hangul syllables, jamo and compatibility jamo.
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

} // namespace

const Language* language_named(std::string_view language)
{
    auto key = text::ascii_lower(text::trim(language));
    // Everything from the first dash or underscore on is dropped, so "en-US" and "English" both
    // find the English row. No match returns null, which callers treat as no language named.
    key = key.substr(0, key.find_first_of("-_"));
    for (const auto& row : languages)
        if (key == row.code || key == row.name) return &row;
    return nullptr;
}

const Language& row_for(std::string_view code)
{
    // The code must be in the table; the shown callers pass only "ja", "ko" and "zh".
    return *language_named(code);
}

const Language& language_of(const Language* named, std::span<const Token> tokens)
{
    if (named) return *named;
    std::size_t kana = 0, han = 0, hangul = 0, other = 0;
    for (const auto& token : tokens)
        for (std::size_t pos = 0; pos < token.text.size();) {
            const auto c = text::next_char(token.text, pos);
            // Only letters count, so digits and punctuation do not tip the choice.
            if (!c || !u_isalpha(static_cast<UChar32>(*c))) continue;
            if (is_kana(*c))
                ++kana;
            else if (is_hangul(*c))
                ++hangul;
            else if (text::is_cjk(*c))
                ++han;
            else
                ++other;
        }
    // Ties go to spaced text, as does input with no letters. Any kana at all makes it Japanese;
    // otherwise Hangul wins a tie with Han. Example: "東京へ" has one kana and two Han, so it is
    // Japanese.
    if (kana + han + hangul <= other) return spaced_text;
    if (kana > 0) return row_for("ja");
    return row_for(hangul >= han ? "ko" : "zh");
}

} // namespace orvanta::layout
