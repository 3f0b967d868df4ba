/*
 * Rates each place between two tokens as a break for the layout. `break_between` checks
 * punctuation first, then the language's rules, and the first match wins. Word lists are matched
 * against `bare` forms by binary search, which needs them sorted. Japanese uses particle and
 * hiragana checks in place of word lists.
 */
#include "core/layout_breaks.hpp"

#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace orvanta::layout {

namespace {

// The word without the punctuation around it, in lower case, as the rules'
// word lists hold it.
std::string bare(std::string_view word)
{
    // Leading and trailing characters ICU counts as punctuation are stripped, then the rest is
    // lower-cased: "«Et»," gives "et".
    const auto is_mark = [](char32_t c) { return u_ispunct(static_cast<UChar32>(c)) != 0; };
    std::size_t begin = 0;
    while (begin < word.size()) {
        std::size_t pos = begin;
        const auto c = text::next_char(word, pos);
        if (!c || !is_mark(*c)) break;
        begin = pos;
    }
    std::size_t end = word.size();
    while (end > begin) {
        const auto c = last_char(word.substr(0, end));
        if (!c || !is_mark(*c)) break;
        end = last_char_at(word.substr(0, end));
    }
    std::string lower;
    icu::UnicodeString::fromUTF8(word.substr(begin, end - begin)).toLower().toUTF8String(lower);
    return lower;
}

bool listed(Words words, std::string_view word)
{
    // Binary search: every list must be sorted in byte order.
    return std::ranges::binary_search(words, word);
}

bool is_abbreviation(std::string_view word, const Rules& rules)
{
    std::string lower;
    icu::UnicodeString::fromUTF8(word).toLower().toUTF8String(lower);
    if (listed(rules.abbreviations, lower)) return true;
    // Initials: "U.S.", "J."
    bool letter = false;
    // Accepts only letter-and-dot pairs, so "u.s." and "j." pass while "us." and "u.s" do not.
    for (char c : lower) {
        if (c == '.' && letter)
            letter = false;
        else if (c >= 'a' && c <= 'z' && !letter)
            letter = true;
        else
            return false;
    }
    return !letter;
}

std::string_view without_closers(std::string_view word)
{
    while (!word.empty() && is_one_of(last_char(word), closers)) word = word.substr(0, last_char_at(word));
    return word;
}

bool starts_lower(std::string_view word)
{
    const auto c = first_char(word);
    return c && u_islower(static_cast<UChar32>(*c));
}

bool starts_upper(std::string_view word)
{
    const auto c = first_char(word);
    return c && u_isupper(static_cast<UChar32>(*c));
}

bool ends_sentence(std::string_view word, const Token* next, const Rules& rules)
{
    const auto core = without_closers(word);
    const auto mark = last_char(core);
    if (!is_one_of(mark, sentence_marks)) return false;
    // Only a full stop can belong to an abbreviation; a lower-case next word keeps any sentence
    // mark from ending the sentence.
    if (*mark == U'.' && is_abbreviation(core, rules)) return false;
    // "Wait... what?" goes on: a lower-case word after a full stop or an
    // ellipsis continues the sentence.
    return !(next && starts_lower(next->text));
}

bool ends_clause(std::string_view word)
{
    const auto core = without_closers(word);
    // Checked after `ends_sentence`, so a full stop or ellipsis that ended no sentence still rates
    // as a clause break.
    return is_one_of(last_char(core), clause_marks) || is_one_of(last_char(core), U".…");
}

bool names_a_person(const Token& before, const Token& after)
{
    // Two capitalised words with no mark after the first, "I" excepted, are taken as a name and
    // kept together.
    return starts_upper(before.text) && starts_upper(after.text) && before.text != "I" &&
           !is_one_of(last_char(before.text), U".,!?;:…");
}

bool is_hiragana(std::optional<char32_t> c)
{
    return c && *c >= 0x3040 && *c <= 0x309F;
}

Break kana_break(const Token& before, const Token& after, const Rules& rules)
{
    // A token that is a listed particle once bare is a good place to end a line; a break before
    // hiragana is poor, and one after hiragana before another script is good.
    if (listed(rules.closes, bare(before.text))) return Break::Opening;
    if (is_hiragana(first_char(after.text))) return Break::Poor;
    if (is_hiragana(last_char(before.text))) return Break::Opening;
    return Break::Plain;
}

} // namespace

Break break_between(const Token& before, const Token& after, const Rules& rules)
{
    // Order matters: a mark that may not start a line after the break, or an opener before it,
    // makes any break poor, even one after a sentence. Kana languages stop at `kana_break` and
    // never reach the word lists. In English, "the | house" is Poor and "house | and" is Opening.
    if (is_one_of(first_char(after.text), no_line_start) || is_one_of(last_char(before.text), openers))
        return Break::Poor;
    if (ends_sentence(before.text, &after, rules)) return Break::Sentence;
    if (ends_clause(before.text)) return Break::Clause;
    if (rules.kana_phrases) return kana_break(before, after, rules);
    if (listed(rules.binds, bare(before.text)) || names_a_person(before, after)) return Break::Poor;
    if (listed(rules.opens, bare(after.text))) return Break::Opening;
    return Break::Plain;
}

} // namespace orvanta::layout
