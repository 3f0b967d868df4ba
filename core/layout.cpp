#include "core/layout.hpp"

#include "core/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>

namespace orvanta::layout {

namespace {

// ---- What the guides ask for ----

constexpr double pause_secs = 0.85;     // a silence this long ends a cue
constexpr double max_speech_secs = 7.0; // the speech one cue may hold
constexpr std::uint64_t min_cue_ms = 833;
constexpr std::uint64_t max_cue_ms = 7000;
constexpr std::uint64_t linger_ms = 500; // a cue may stay this long after its last word
constexpr std::uint64_t gap_ms = 83;     // two frames at 24 fps: the eye sees the change
constexpr std::uint64_t chain_ms = 500;  // a shorter gap is closed to `gap_ms`
constexpr double comfortable_cps = 17;   // for 42-character lines; narrower scripts read fewer
constexpr double fastest_cps = 20;
constexpr double quick_turn_secs = 1.5; // a turn this short is better read with its reply
constexpr std::size_t repeats_removed_from = 3;
constexpr std::string_view dialogue_dash = "- ";
constexpr std::size_t spaced_width = 42;

// ---- Languages, as data ----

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

constexpr std::string_view english_opens[] = {
    "about",  "after",  "against",  "although", "and",     "around",  "as",      "at",    "because",
    "before", "behind", "between",  "but",      "by",      "during",  "for",     "from",  "if",
    "in",     "into",   "like",     "nor",      "of",      "on",      "or",      "since", "so",
    "than",   "that",   "though",   "through",  "to",      "toward",  "towards", "under", "unless",
    "until",  "when",   "whenever", "where",    "whereas", "whether", "which",   "while", "who",
    "whom",   "whose",  "with",     "within",   "without", "yet",
};
constexpr std::string_view english_binds[] = {
    "a",       "about",   "after", "against", "among", "an",     "and",     "another", "any",  "at",
    "before",  "between", "but",   "by",      "each",  "either", "every",   "for",     "from", "he",
    "her",     "his",     "i",     "if",      "in",    "into",   "it",      "its",     "my",   "neither",
    "no",      "nor",     "of",    "on",      "onto",  "or",     "our",     "she",     "some", "such",
    "than",    "the",     "their", "these",   "they",  "this",   "those",   "through", "to",   "toward",
    "towards", "under",   "very",  "we",      "with",  "within", "without", "you",     "your",
};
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
constexpr Rules japanese{.closes = japanese_closes, .kana_phrases = true};

constexpr Rules no_word_rules{};

struct Language
{
    std::string_view code;
    std::string_view name; // in English, lower case
    std::size_t width;     // characters a line
    const Rules* rules;
};

constexpr Language languages[] = {
    {"en", "english", spaced_width, &english}, {"es", "spanish", spaced_width, &spanish},
    {"fr", "french", spaced_width, &french},   {"de", "german", spaced_width, &german},
    {"ja", "japanese", 13, &japanese},         {"zh", "chinese", 16, &no_word_rules},
    {"ko", "korean", 16, &no_word_rules},
};
constexpr Language spaced_text{"", "", spaced_width, &no_word_rules};

template <std::size_t N>
constexpr bool sorted(const std::string_view (&words)[N])
{
    return std::ranges::is_sorted(words);
}
static_assert(sorted(english_opens) && sorted(english_binds) && sorted(english_abbreviations));
static_assert(sorted(spanish_opens) && sorted(spanish_binds) && sorted(spanish_abbreviations));
static_assert(sorted(french_opens) && sorted(french_binds) && sorted(french_abbreviations));
static_assert(sorted(german_opens) && sorted(german_binds) && sorted(german_abbreviations));
static_assert(sorted(japanese_closes));

// The row for a code ("ja", "pt-BR") or an English name; nothing when the
// language is not known, and the text has to tell.
const Language* language_named(std::string_view language)
{
    auto key = text::ascii_lower(text::trim(language));
    key = key.substr(0, key.find_first_of("-_"));
    for (const auto& row : languages)
        if (key == row.code || key == row.name) return &row;
    return nullptr;
}

const Language& row_for(std::string_view code)
{
    return *language_named(code);
}

bool is_kana(char32_t c)
{
    return c >= 0x3040 && c <= 0x30FF;
}

bool is_hangul(char32_t c)
{
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// ---- Characters ----

std::optional<char32_t> first_char(std::string_view s)
{
    std::size_t pos = 0;
    return s.empty() ? std::nullopt : text::next_char(s, pos);
}

// Where the last character of `s` begins (0 for an empty text).
std::size_t last_char_at(std::string_view s)
{
    std::size_t start = s.size();
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    return start > 0 ? start - 1 : 0;
}

std::optional<char32_t> last_char(std::string_view s)
{
    std::size_t pos = last_char_at(s);
    return s.empty() ? std::nullopt : text::next_char(s, pos);
}

bool is_one_of(std::optional<char32_t> c, std::u32string_view set)
{
    return c && set.find(*c) != std::u32string_view::npos;
}

constexpr std::u32string_view closers = U"\"')]}»”’」』）】〕〉》";
constexpr std::u32string_view openers = U"([{¿¡«“‘「『（【〔〈《";
constexpr std::u32string_view sentence_marks = U".!?…。！？‼⁇⁈⁉";
constexpr std::u32string_view clause_marks = U",;:—–、，；：";
// What may not begin a line: closing punctuation, and in Japanese the small
// kana and the long-vowel mark that belong to the character before.
constexpr std::u32string_view no_line_start =
    U".,!?;:%…)]}»”’」』）】〕〉》。、！？，；：ーぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ";

// Whether two words a service returned apart are written with a space
// between: not inside CJK text, not before closing punctuation, not after an
// opening bracket. Latin letters with accents are spaced like any others.
bool spaced_apart(std::string_view before, std::string_view after)
{
    const auto p = last_char(before);
    const auto n = first_char(after);
    if (text::is_cjk(p) || text::is_cjk(n)) return false;
    if (is_one_of(n, U".,!?;:%…)]}»”’")) return false;
    return !is_one_of(p, openers);
}

// The word without the punctuation around it, in lower case, as the rules'
// word lists hold it.
std::string bare(std::string_view word)
{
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
    return std::ranges::binary_search(words, word);
}

// ---- Tokens: the pieces a line or a cue may break between ----

struct Token
{
    std::string text;
    std::size_t chars = 0;
    bool space_before = false; // written after a space, unless it begins a line
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> speaker;
};

// Where CJK text, written without spaces, may break: between words as the
// dictionary tells them, where the line-breaking rules allow (never before
// 。 or a small kana), and never inside a Latin word or number.
class Splitter
{
  public:
    std::vector<std::string> pieces(std::string_view chunk)
    {
        if (!has_cjk(chunk) || !open()) return {std::string(chunk)};
        const auto unicode = icu::UnicodeString::fromUTF8(chunk);
        lines_->setText(unicode);
        words_->setText(unicode);
        std::vector<std::string> out;
        std::int32_t from = 0;
        for (auto at = lines_->next(); at != icu::BreakIterator::DONE; at = lines_->next()) {
            if (at != unicode.length() && !words_->isBoundary(at)) continue;
            std::string piece;
            unicode.tempSubStringBetween(from, at).toUTF8String(piece);
            out.push_back(std::move(piece));
            from = at;
        }
        return out;
    }

  private:
    static bool has_cjk(std::string_view s)
    {
        for (std::size_t pos = 0; pos < s.size();)
            if (text::is_cjk(text::next_char(s, pos))) return true;
        return false;
    }

    // Whether ICU's break iterators are at hand; without its data (part of
    // the library, so never seen) CJK text breaks only at its spaces.
    bool open()
    {
        if (lines_) return true;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale strict("ja@lb=strict");
        std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(strict, status));
        std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(strict, status));
        if (U_FAILURE(status) || !lines || !words) return false;
        lines_ = std::move(lines), words_ = std::move(words);
        return true;
    }

    std::unique_ptr<icu::BreakIterator> lines_;
    std::unique_ptr<icu::BreakIterator> words_;
};

// Adds the pieces of `text` as tokens sharing [start, end] by their
// characters: for phrases and long CJK words, whose inner times no service
// gave.
void add_pieces(std::vector<Token>& tokens, std::string_view text, double start, double end,
                std::optional<std::int64_t> speaker, bool space_before, Splitter& splitter)
{
    std::vector<Token> added;
    std::size_t total = 0;
    std::size_t pos = 0;
    bool spaced = space_before;
    while (pos < text.size()) {
        std::size_t next = pos;
        const auto c = text::next_char(text, next);
        if (c && text::is_whitespace(*c)) {
            pos = next, spaced = true;
            continue;
        }
        auto chunk_end = next;
        while (chunk_end < text.size()) {
            std::size_t after = chunk_end;
            const auto d = text::next_char(text, after);
            if (d && text::is_whitespace(*d)) break;
            chunk_end = after;
        }
        for (auto& piece : splitter.pieces(text.substr(pos, chunk_end - pos))) {
            const auto chars = text::char_count(piece);
            total += chars;
            added.push_back({std::move(piece), chars, spaced, 0, 0, speaker});
            spaced = false;
        }
        pos = chunk_end;
    }
    std::size_t before = 0;
    for (auto& token : added) {
        const auto share = [&](std::size_t chars) {
            return total == 0 ? start : start + (end - start) * static_cast<double>(chars) / total;
        };
        token.start = share(before);
        before += token.chars;
        token.end = share(before);
        tokens.push_back(std::move(token));
    }
}

double finite_or(double value, double otherwise)
{
    return std::isfinite(value) ? value : otherwise;
}

// The service's words as tokens, their times made usable: a missing time
// follows the word before, a reversed pair is swapped, and no word starts
// before the one ahead of it. A long CJK word is split like a phrase.
std::vector<Token> word_tokens(const std::vector<Word>& words, std::size_t cjk_width, Splitter& splitter)
{
    std::vector<Token> tokens;
    double last_start = 0, last_end = 0;
    for (const auto& word : words) {
        auto text = collapse_cjk_spaces(text::trim(word.text));
        if (text::trim(text).empty()) continue;
        double start = std::max(finite_or(word.start, last_end), 0.0);
        double end = std::max(finite_or(word.end, start), 0.0);
        if (end < start) std::swap(start, end);
        start = std::max(start, last_start);
        end = std::max(end, start);
        last_start = start, last_end = end;
        const bool spaced = !tokens.empty() && spaced_apart(tokens.back().text, text);
        const auto chars = text::char_count(text);
        if (chars > cjk_width && text::is_cjk(first_char(text)))
            add_pieces(tokens, text, start, end, word.speaker, spaced, splitter);
        else
            tokens.push_back({std::move(text), chars, spaced, start, end, word.speaker});
    }
    return tokens;
}

// ---- Where to break ----

// How good a place between two tokens is for a line or a cue to break.
enum class Break
{
    Sentence, // after the end of a sentence
    Clause,   // after a comma, a colon, a particle
    Opening,  // before a conjunction or preposition
    Plain,
    Poor, // after an article or a pronoun, between a first and last name, before a closing mark
};

bool is_abbreviation(std::string_view word, const Rules& rules)
{
    std::string lower;
    icu::UnicodeString::fromUTF8(word).toLower().toUTF8String(lower);
    if (listed(rules.abbreviations, lower)) return true;
    // Initials: "U.S.", "J."
    bool letter = false;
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
    if (*mark == U'.' && is_abbreviation(core, rules)) return false;
    // "Wait... what?" goes on: a lower-case word after a full stop or an
    // ellipsis continues the sentence.
    return !(next && starts_lower(next->text));
}

bool ends_clause(std::string_view word)
{
    const auto core = without_closers(word);
    return is_one_of(last_char(core), clause_marks) || is_one_of(last_char(core), U".…");
}

bool names_a_person(const Token& before, const Token& after)
{
    return starts_upper(before.text) && starts_upper(after.text) && before.text != "I" &&
           !is_one_of(last_char(before.text), U".,!?;:…");
}

bool is_hiragana(std::optional<char32_t> c)
{
    return c && *c >= 0x3040 && *c <= 0x309F;
}

Break kana_break(const Token& before, const Token& after, const Rules& rules)
{
    if (listed(rules.closes, bare(before.text))) return Break::Opening;
    if (is_hiragana(first_char(after.text))) return Break::Poor;
    if (is_hiragana(last_char(before.text))) return Break::Opening;
    return Break::Plain;
}

Break break_between(const Token& before, const Token& after, const Rules& rules)
{
    if (is_one_of(first_char(after.text), no_line_start) || is_one_of(last_char(before.text), openers))
        return Break::Poor;
    if (ends_sentence(before.text, &after, rules)) return Break::Sentence;
    if (ends_clause(before.text)) return Break::Clause;
    if (rules.kana_phrases) return kana_break(before, after, rules);
    if (listed(rules.binds, bare(before.text)) || names_a_person(before, after)) return Break::Poor;
    if (listed(rules.opens, bare(after.text))) return Break::Opening;
    return Break::Plain;
}

// What breaking there costs, in a line and between cues: a cue should end
// with its sentence, and a line may more easily break mid-phrase.
constexpr double line_break_cost[] = {0, 4, 10, 20, 150};
constexpr double cue_break_cost[] = {0, 30, 60, 100, 300};
constexpr double per_cue_cost = 30;
constexpr double well_broken = line_break_cost[static_cast<std::size_t>(Break::Poor)];
constexpr double dangling_cue_cost = 400;  // a cue ending with the first words of the next sentence
constexpr double dangling_line_cost = 150; // and a line
constexpr double straddle_cost = 80;       // a cue holding the end of one sentence and the start of the next
constexpr double short_cue_chars = 10;
constexpr double short_cue_cost = 3; // per character below `short_cue_chars`
constexpr double slow_cost = 6;      // per character a second above the comfortable rate, a line
constexpr double fast_cost = 20;     // and again above the fastest

double cost_of(const double (&table)[5], Break kind)
{
    return table[static_cast<std::size_t>(kind)];
}

// ---- Laying out one stretch of speech ----

// A stretch of tokens no cue crosses (between pauses, changes of speaker,
// or within one phrase), with what is known of the break before each token.
class Stretch
{
  public:
    // `next_start`: when the speech after the stretch begins.
    Stretch(std::span<const Token> tokens, double next_start, const Language& language)
        : tokens_(tokens), width_(language.width), kinds_(tokens.size(), Break::Plain),
          offsets_(tokens.size() + 1, 0), next_start_(next_start)
    {
        for (std::size_t k = 1; k < tokens.size(); ++k)
            kinds_[k] = break_between(tokens[k - 1], tokens[k], *language.rules);
        for (std::size_t k = 0; k < tokens.size(); ++k)
            offsets_[k + 1] = offsets_[k] + tokens[k].chars + (tokens[k].space_before ? 1 : 0);
    }

    std::size_t size() const { return tokens_.size(); }
    std::size_t width() const { return width_; }
    const Token& operator[](std::size_t k) const { return tokens_[k]; }
    Break kind_before(std::size_t k) const { return kinds_[k]; }

    // Characters of tokens [i, j) on one line.
    std::size_t length(std::size_t i, std::size_t j) const
    {
        return offsets_[j] - offsets_[i] - (tokens_[i].space_before ? 1 : 0);
    }

    // The best place to start a second line within [i, j), `j` for one
    // line, nothing when two lines cannot hold it. A token wider than a
    // line takes a line of its own.
    struct Fit
    {
        std::size_t split = 0;
        double cost = 0;
    };
    std::optional<Fit> fit(std::size_t i, std::size_t j) const
    {
        if (length(i, j) <= width_ || j - i == 1) return Fit{j, 0};
        std::optional<Fit> best;
        for (std::size_t k = i + 1; k < j; ++k) {
            const auto top = length(i, k), bottom = length(k, j);
            if ((top > width_ && k - i > 1) || (bottom > width_ && j - k > 1)) continue;
            double cost = cost_of(line_break_cost, kinds_[k]) + imbalance(top, bottom);
            if (kinds_[k] != Break::Sentence && sentence_begins_at_end(i, k)) cost += dangling_line_cost;
            if (!best || cost < best->cost) best = Fit{k, cost};
        }
        return best;
    }

    // Where the cues of this stretch end, best first to last.
    std::vector<std::size_t> cue_ends() const
    {
        const auto n = size();
        std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
        std::vector<std::size_t> from(n + 1, 0);
        best[0] = 0;
        for (std::size_t j = 1; j <= n; ++j) {
            double speech_end = 0;
            for (std::size_t i = j; i-- > 0;) {
                speech_end = std::max(speech_end, tokens_[i].end);
                const bool single = j - i == 1;
                if (!single &&
                    (speech_end - tokens_[i].start > max_speech_secs || length(i, j) > 2 * width_ + 1))
                    break;
                const auto fit = this->fit(i, j);
                if (!fit) continue;
                const double cost = best[i] + cue_cost(i, j, *fit, speech_end);
                if (cost < best[j]) best[j] = cost, from[j] = i;
            }
        }
        std::vector<std::size_t> ends;
        for (auto j = n; j > 0; j = from[j]) ends.push_back(j);
        std::ranges::reverse(ends);
        return ends;
    }

  private:
    // Two lines read best balanced; a longer lower line is fine, a much
    // shorter one less so. Counted in this script's line widths.
    double imbalance(std::size_t top, std::size_t bottom) const
    {
        const double scale = static_cast<double>(spaced_width) / static_cast<double>(width_);
        const double difference = std::abs(static_cast<double>(bottom) - static_cast<double>(top)) * scale;
        return bottom >= top ? difference * 0.6 : difference * 1.5;
    }

    // The last word or two of [i, j) begin a sentence.
    bool sentence_begins_at_end(std::size_t i, std::size_t j) const
    {
        return (j - 1 > i && kinds_[j - 1] == Break::Sentence) ||
               (j >= 2 && j - 2 > i && kinds_[j - 2] == Break::Sentence);
    }

    bool ends_mid_sentence(std::size_t j) const { return j < size() && kinds_[j] != Break::Sentence; }

    // Holds the end of one sentence and stops inside the next.
    bool straddles(std::size_t i, std::size_t j) const
    {
        if (!ends_mid_sentence(j)) return false;
        for (auto k = i + 1; k < j; ++k)
            if (kinds_[k] == Break::Sentence) return true;
        return false;
    }

    double cue_cost(std::size_t i, std::size_t j, const Fit& fit, double speech_end) const
    {
        double cost = per_cue_cost + fit.cost;
        if (j < size()) cost += cost_of(cue_break_cost, kinds_[j]);
        if (ends_mid_sentence(j) && sentence_begins_at_end(i, j)) cost += dangling_cue_cost;
        if (straddles(i, j)) cost += straddle_cost;
        const double scale = static_cast<double>(spaced_width) / static_cast<double>(width_);
        const double chars = static_cast<double>(length(i, j)) * scale;
        cost += std::max(0.0, short_cue_chars - chars) * short_cue_cost;
        const double cps =
            chars / shown_secs(tokens_[i].start, speech_end, j < size() ? tokens_[j].start : next_start_);
        // Per line's worth of text, so that splitting a fast cue in two
        // does not make it look twice as hard to read.
        const double lines = chars / static_cast<double>(spaced_width);
        cost += (std::max(0.0, cps - comfortable_cps) * slow_cost +
                 std::max(0.0, cps - fastest_cps) * fast_cost) *
                lines;
        return cost;
    }

    // How long a cue would stay up, as `timed` will make it.
    static double shown_secs(double start, double speech_end, double next_start)
    {
        constexpr double secs = 1000.0;
        double end = std::max(speech_end + linger_ms / secs, start + min_cue_ms / secs);
        if (next_start < end + chain_ms / secs) end = next_start - gap_ms / secs;
        return std::clamp(end - start, gap_ms / secs, max_cue_ms / secs);
    }

    std::span<const Token> tokens_;
    std::size_t width_;
    std::vector<Break> kinds_; // kinds_[k]: the break before token k
    std::vector<std::size_t> offsets_;
    double next_start_ = 0;
};

// One cue before its times are settled.
struct Draft
{
    std::vector<std::string> lines;
    double start = 0;
    double speech_end = 0;
    std::optional<std::int64_t> speaker;
    std::size_t width = spaced_width;
    bool opens_turn = false;  // the first cue of its stretch
    bool closes_turn = false; // the last cue of its stretch
    bool whole = false;       // ends with its stretch or a sentence
};

std::string line_text(const Stretch& stretch, std::size_t i, std::size_t j)
{
    std::string line;
    for (auto k = i; k < j; ++k) {
        if (k > i && stretch[k].space_before) line += ' ';
        line += stretch[k].text;
    }
    return line;
}

// The cue of tokens [i, j), laid out as `fit` says.
Draft draft_of(const Stretch& stretch, std::size_t i, std::size_t j, const Stretch::Fit& fit)
{
    Draft draft;
    draft.lines.push_back(line_text(stretch, i, fit.split));
    if (fit.split < j) draft.lines.push_back(line_text(stretch, fit.split, j));
    draft.start = stretch[i].start;
    for (auto k = i; k < j; ++k) draft.speech_end = std::max(draft.speech_end, stretch[k].end);
    draft.speaker = stretch[i].speaker;
    draft.width = stretch.width();
    draft.opens_turn = i == 0;
    draft.closes_turn = j == stretch.size();
    draft.whole = draft.closes_turn || stretch.kind_before(j) == Break::Sentence;
    return draft;
}

void lay_out(const Stretch& stretch, std::vector<Draft>& drafts)
{
    std::size_t i = 0;
    for (const auto j : stretch.cue_ends()) {
        drafts.push_back(draft_of(stretch, i, j, *stretch.fit(i, j)));
        i = j;
    }
}

// A phrase that a service or a translator made stays one cue when it is
// within the limits and its lines break well; only a longer one, or one
// whose lines could only break badly, is split.
void lay_out_phrase(const Stretch& stretch, std::vector<Draft>& drafts)
{
    const auto n = stretch.size();
    const auto fit = stretch.fit(0, n);
    if (fit && fit->cost < well_broken && stretch[n - 1].end - stretch[0].start <= max_speech_secs)
        drafts.push_back(draft_of(stretch, 0, n, *fit));
    else
        lay_out(stretch, drafts);
}

// The language the rules come from: the one named, else the script of most
// of the text.
const Language& language_of(const Language* named, std::span<const Token> tokens)
{
    if (named) return *named;
    std::size_t kana = 0, han = 0, hangul = 0, other = 0;
    for (const auto& token : tokens)
        for (std::size_t pos = 0; pos < token.text.size();) {
            const auto c = text::next_char(token.text, pos);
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
    if (kana + han + hangul <= other) return spaced_text;
    if (kana > 0) return row_for("ja");
    return row_for(hangul >= han ? "ko" : "zh");
}

bool speakers_differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
    return a && b && *a != *b;
}

// A quick exchange between two speakers reads as one cue, a line each, each
// opened by a dash.
bool forms_dialogue(const Draft& first, const Draft& second, double gap)
{
    const auto fits = [](const Draft& draft) {
        return draft.lines.size() == 1 &&
               text::char_count(draft.lines[0]) + dialogue_dash.size() <= draft.width;
    };
    const auto quick = [](const Draft& draft) { return draft.speech_end - draft.start < quick_turn_secs; };
    return speakers_differ(first.speaker, second.speaker) && first.closes_turn && second.opens_turn &&
           second.whole && fits(first) && fits(second) && gap < pause_secs &&
           second.speech_end - first.start <= max_speech_secs && (quick(first) || quick(second));
}

std::vector<Draft> join_dialogues(std::vector<Draft> drafts)
{
    std::vector<Draft> out;
    for (std::size_t d = 0; d < drafts.size(); ++d) {
        if (d + 1 < drafts.size() &&
            forms_dialogue(drafts[d], drafts[d + 1], drafts[d + 1].start - drafts[d].speech_end)) {
            auto& joined = drafts[d];
            joined.lines = {std::string(dialogue_dash) + joined.lines[0],
                            std::string(dialogue_dash) + drafts[d + 1].lines[0]};
            joined.speech_end = std::max(joined.speech_end, drafts[d + 1].speech_end);
            out.push_back(std::move(joined));
            ++d;
        } else {
            out.push_back(std::move(drafts[d]));
        }
    }
    return out;
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// ---- Timing ----

// A cue starts with its first word and stays at least 5/6 s, up to half a
// second after its last word, at most 7 s; it leaves the next cue a gap of
// two frames, closing shorter gaps than half a second to exactly that.
// Should the words crowd together past all that (times a service got
// wrong), a cue starts late rather than overlap the one before.
std::vector<Cue> timed(const std::vector<Draft>& drafts)
{
    std::vector<Cue> cues;
    for (std::size_t d = 0; d < drafts.size(); ++d) {
        auto start = seconds_to_ms(drafts[d].start);
        if (!cues.empty()) start = std::max(start, cues.back().end_ms + gap_ms);
        auto end = std::max(seconds_to_ms(drafts[d].speech_end) + linger_ms, start + min_cue_ms);
        if (d + 1 < drafts.size()) {
            const auto next = seconds_to_ms(drafts[d + 1].start);
            if (next < end + chain_ms) end = next > start + gap_ms ? next - gap_ms : start + 1;
        }
        end = std::min(end, start + max_cue_ms);
        cues.push_back({start, std::max(end, start + 1), joined_lines(drafts[d].lines)});
    }
    return cues;
}

// ---- Stretches ----

// Splits `tokens` where no cue may cross: a pause, or a change of speaker.
std::vector<std::span<const Token>> stretches(std::span<const Token> tokens)
{
    std::vector<std::span<const Token>> out;
    std::size_t begin = 0;
    double speech_end = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (k > begin && (tokens[k].start - speech_end >= pause_secs ||
                          speakers_differ(tokens[k].speaker, tokens[begin].speaker) ||
                          (tokens[k].speaker.has_value() != tokens[begin].speaker.has_value()))) {
            out.push_back(tokens.subspan(begin, k - begin));
            begin = k;
        }
        speech_end = k == begin ? tokens[k].end : std::max(speech_end, tokens[k].end);
    }
    if (begin < tokens.size()) out.push_back(tokens.subspan(begin));
    return out;
}

double start_after(std::span<const Token> all, std::span<const Token> part)
{
    const auto end = part.data() + part.size();
    return end < all.data() + all.size() ? end->start : std::numeric_limits<double>::infinity();
}

void lay_out_all(std::span<const Token> tokens, const Language* named, std::vector<Draft>& drafts)
{
    for (const auto part : stretches(tokens))
        lay_out(Stretch(part, start_after(tokens, part), language_of(named, part)), drafts);
}

// The tokens of one phrase (a service's segment, a translated cue), its time
// shared out among them.
std::vector<Token> phrase_tokens(const Cue& phrase, Splitter& splitter)
{
    std::vector<Token> tokens;
    const double start = phrase.start_ms / 1000.0;
    add_pieces(tokens, phrase.text, start, std::max(phrase.end_ms / 1000.0, start), std::nullopt, false,
               splitter);
    return tokens;
}

std::size_t cjk_width(const Language* named)
{
    return named ? named->width : row_for("ja").width;
}

// A translated dialogue keeps its two dashed lines when each still fits.
std::optional<std::vector<std::string>> dialogue_lines(std::string_view text, std::size_t width)
{
    const auto trimmed = text::trim(text);
    if (!trimmed.starts_with(dialogue_dash)) return std::nullopt;
    const auto second = trimmed.find(" - ", dialogue_dash.size());
    if (second == std::string_view::npos || trimmed.find(" - ", second + 3) != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> lines = {std::string(text::trim(trimmed.substr(0, second))),
                                      "- " + std::string(text::trim(trimmed.substr(second + 3)))};
    for (const auto& line : lines)
        if (text::char_count(line) > width) return std::nullopt;
    return lines;
}

std::string clock_text(std::uint64_t ms)
{
    const auto secs = ms / 1000;
    const auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (secs >= 3600) return std::to_string(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
    return std::to_string(secs / 60) + ":" + two(secs % 60);
}

std::string folded(std::string_view cue_text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(one_line(cue_text)).foldCase().toUTF8String(out);
    return std::string(text::trim(out));
}

std::string listing(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += k + 1 == items.size() ? " and " : ", ";
        out += items[k];
    }
    return out;
}

} // namespace

std::vector<Cue> from_words(const std::vector<Word>& words, std::string_view language)
{
    const auto* named = language_named(language);
    Splitter splitter;
    const auto tokens = word_tokens(words, cjk_width(named), splitter);
    std::vector<Draft> drafts;
    lay_out_all(tokens, named, drafts);
    return timed(join_dialogues(std::move(drafts)));
}

std::vector<Cue> from_segments(const std::vector<Cue>& segments, std::string_view language)
{
    const auto* named = language_named(language);
    Splitter splitter;
    std::vector<Draft> drafts;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto tokens = phrase_tokens(segments[s], splitter);
        if (tokens.empty()) continue;
        const double next_start = s + 1 < segments.size() ? segments[s + 1].start_ms / 1000.0
                                                          : std::numeric_limits<double>::infinity();
        lay_out_phrase(Stretch(tokens, next_start, language_of(named, tokens)), drafts);
    }
    return timed(drafts);
}

std::string one_line(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = text::trim(text.substr(0, end));
        if (!line.empty()) {
            if (!out.empty() && spaced_apart(out, line)) out += ' ';
            out += line;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::vector<Cue> relayout(const std::vector<Cue>& cues, std::string_view language)
{
    const auto* named = language_named(language);
    Splitter splitter;
    std::vector<Cue> out;
    for (const auto& cue : cues) {
        const auto tokens = phrase_tokens(cue, splitter);
        if (tokens.empty()) {
            out.push_back(cue);
            continue;
        }
        const auto& language_row = language_of(named, tokens);
        if (auto lines = dialogue_lines(one_line(cue.text), language_row.width)) {
            out.push_back({cue.start_ms, cue.end_ms, joined_lines(*lines)});
            continue;
        }
        std::vector<Draft> drafts;
        // Its pieces end with the cue: nothing lingers past it.
        lay_out_phrase(Stretch(tokens, cue.end_ms / 1000.0, language_row), drafts);
        // The pieces of one cue share its time; each leaves the next its gap.
        for (std::size_t d = 0; d < drafts.size(); ++d) {
            const auto start = d == 0 ? cue.start_ms : seconds_to_ms(drafts[d].start);
            auto end = d + 1 == drafts.size() ? cue.end_ms : seconds_to_ms(drafts[d + 1].start);
            if (d + 1 < drafts.size()) end = end > start + gap_ms ? end - gap_ms : start + 1;
            out.push_back({start, std::max(end, start + 1), joined_lines(drafts[d].lines)});
        }
    }
    return out;
}

namespace {

std::string in_two_lines(const std::string& text, const Language* named, Splitter& splitter)
{
    const auto tokens = phrase_tokens(Cue{0, 0, text}, splitter);
    if (tokens.empty()) return std::string(text::trim(text));
    Language row = language_of(named, tokens);
    if (auto lines = dialogue_lines(one_line(text), row.width)) return joined_lines(*lines);
    const auto n = tokens.size();
    const Stretch own(tokens, 0, row);
    if (const auto fit = own.fit(0, n)) return joined_lines(draft_of(own, 0, n, *fit).lines);
    // Too long for two lines of the language's width: the narrowest width
    // that two lines of the text fit, and a fifth more so that the lines may
    // break at a good place rather than only a central one.
    std::size_t narrowest = own.length(0, n);
    for (std::size_t k = 1; k < n; ++k)
        narrowest = std::min(narrowest, std::max(own.length(0, k), own.length(k, n)));
    row.width = std::max(narrowest, std::min(narrowest + narrowest / 5, own.length(0, n) - 1));
    const Stretch wider(tokens, 0, row);
    return joined_lines(draft_of(wider, 0, n, *wider.fit(0, n)).lines);
}

} // namespace

std::vector<Cue> two_lines(std::vector<Cue> cues, std::string_view language)
{
    const auto* named = language_named(language);
    Splitter splitter;
    for (auto& cue : cues) cue.text = in_two_lines(cue.text, named, splitter);
    return cues;
}

Cleaned remove_repeats(std::vector<Cue> cues)
{
    Cleaned cleaned;
    std::size_t removed = 0;
    std::vector<std::string> places;
    for (std::size_t i = 0; i < cues.size();) {
        const auto text = folded(cues[i].text);
        auto j = i + 1;
        while (j < cues.size() && folded(cues[j].text) == text) ++j;
        if (j - i >= repeats_removed_from && !text.empty()) {
            Cue one = std::move(cues[i]);
            for (auto k = i + 1; k < j; ++k) one.end_ms = std::max(one.end_ms, cues[k].end_ms);
            one.end_ms = std::min(one.end_ms, one.start_ms + max_cue_ms);
            removed += j - i - 1;
            places.push_back(clock_text(one.start_ms));
            cleaned.cues.push_back(std::move(one));
        } else {
            for (auto k = i; k < j; ++k) cleaned.cues.push_back(std::move(cues[k]));
        }
        i = j;
    }
    if (removed > 0)
        cleaned.note = "Removed " + std::to_string(removed) + " repeated lines at " + listing(places);
    return cleaned;
}

} // namespace orvanta::layout
