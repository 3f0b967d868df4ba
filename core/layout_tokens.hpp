#pragma once

// The pieces the cue layout breaks text between: a service's words with
// their times made usable, phrases and long CJK words split where a line
// may break, and the characters at their edges that the break rules read.

#include "core/cues.hpp"

#include <unicode/uversion.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace orvanta::layout {

// ---- Characters ----

std::optional<char32_t> first_char(std::string_view s);
// Where the last character of `s` begins (0 for an empty text).
std::size_t last_char_at(std::string_view s);
std::optional<char32_t> last_char(std::string_view s);
bool is_one_of(std::optional<char32_t> c, std::u32string_view set);

inline constexpr std::u32string_view closers = U"\"')]}»”’」』）】〕〉》";
inline constexpr std::u32string_view openers = U"([{¿¡«“‘「『（【〔〈《";
inline constexpr std::u32string_view sentence_marks = U".!?…。！？‼⁇⁈⁉";
inline constexpr std::u32string_view clause_marks = U",;:—–、，；：";
// What may not begin a line: closing punctuation, and in Japanese the small
// kana and the long-vowel mark that belong to the character before.
inline constexpr std::u32string_view no_line_start =
    U".,!?;:%…)]}»”’」』）】〕〉》。、！？，；：ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ";

// Whether two words a service returned apart are written with a space
// between: not inside CJK text, not before closing punctuation, not after an
// opening bracket. Latin letters with accents are spaced like any others.
bool spaced_apart(std::string_view before, std::string_view after);

// ---- Tokens ----

struct Token
{
    std::string text;
    std::size_t chars = 0;
    bool space_before = false; // written after a space, unless it begins a line
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> speaker;
};

// Both speakers are known, and they are not the same.
bool speakers_differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b);

// Where CJK text, written without spaces, may break: between words as the
// dictionary tells them, where the line-breaking rules allow (never before
// 。 or a small kana), and never inside a Latin word or number.
class Splitter
{
  public:
    Splitter();
    ~Splitter();

    std::vector<std::string> pieces(std::string_view chunk);

  private:
    static bool has_cjk(std::string_view s);
    bool open();

    std::unique_ptr<icu::BreakIterator> lines_;
    std::unique_ptr<icu::BreakIterator> words_;
};

// The service's words as tokens, their times made usable: a missing time
// follows the word before, a reversed pair is swapped, and no word starts
// before the one ahead of it. A long CJK word is split like a phrase.
std::vector<Token> word_tokens(const std::vector<Word>& words, std::size_t cjk_width, Splitter& splitter);

// The tokens of one phrase (a service's segment, a translated cue), its time
// shared out among them.
std::vector<Token> phrase_tokens(const Cue& phrase, Splitter& splitter);

} // namespace orvanta::layout
