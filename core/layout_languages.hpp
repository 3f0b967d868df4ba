#pragma once

// The cue layout's languages, as data: how wide a line may be, and which
// words a line or a cue may well begin or end with. A new language is a
// row in layout_languages.cpp.

#include "core/layout_tokens.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace orvanta::layout {

inline constexpr std::size_t spaced_width = 42; // characters a line where words are spaced

// Words as a language's rules compare them: lower case, without the
// punctuation around them. Each list is sorted, for binary search.
using Words = std::span<const std::string_view>;

struct Rules
{
    Words opens = {};         // a line or cue may well begin with these: conjunctions, prepositions
    Words binds = {};         // never end a line: articles, determiners, subject pronouns, prepositions
    Words closes = {};        // a line may well end after these: particles
    Words abbreviations = {}; // end in a full stop without ending a sentence
    // Japanese phrases run from a kanji or katakana word to the end of the
    // hiragana after it (its endings and particles): break before the next
    // one, never before hiragana.
    bool kana_phrases = false;
};

struct Language
{
    std::string_view code;
    std::string_view name; // in English, lower case
    std::size_t width;     // characters a line
    const Rules* rules;
};

// The row for a code ("ja", "pt-BR") or an English name; nothing when the
// language is not known, and the text has to tell.
const Language* language_named(std::string_view language);

// The row of a language the table holds.
const Language& row_for(std::string_view code);

// The language the rules come from: the one named, else the script of most
// of the text.
const Language& language_of(const Language* named, std::span<const Token> tokens);

} // namespace orvanta::layout
