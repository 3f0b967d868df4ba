/*
 * Turns a service's words, or one phrase, into layout tokens carrying text, character count,
 * spacing and times. word_tokens repairs each word's times and keeps the word whole, unless it is
 * a CJK word longer than cjk_width. Such a word goes to add_pieces, which cuts
 * whitespace-separated chunks with the caller's Splitter and shares the time span out by
 * characters. The Splitter opens its ICU iterators on first need and reuses them for every later
 * chunk.
 */
#include "core/layout_tokens.hpp"

#include "core/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace orvanta::layout {

std::optional<char32_t> first_char(std::string_view s)
{
    std::size_t pos = 0;
    return s.empty() ? std::nullopt : text::next_char(s, pos);
}

// Where the last character of `s` begins (0 for an empty text).
std::size_t last_char_at(std::string_view s)
{
    // Steps back over UTF-8 continuation bytes (10xxxxxx). For "aé", bytes 61 C3 A9, it stops at
    // C3 and returns 1.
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

bool spaced_apart(std::string_view before, std::string_view after)
{
    const auto p = last_char(before);
    const auto n = first_char(after);
    if (text::is_cjk(p) || text::is_cjk(n)) return false;
    if (is_one_of(n, U".,!?;:%…)]}»”’")) return false;
    return !is_one_of(p, openers);
}

bool speakers_differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
    return a && b && *a != *b;
}

Splitter::Splitter() = default;
Splitter::~Splitter() = default;

std::vector<std::string> Splitter::pieces(std::string_view chunk)
{
    // Text with no CJK, or when ICU cannot open, stays a single piece.
    if (!has_cjk(chunk) || !open()) return {std::string(chunk)};
    const auto unicode = icu::UnicodeString::fromUTF8(chunk);
    lines_->setText(unicode);
    words_->setText(unicode);
    std::vector<std::string> out;
    std::int32_t from = 0;
    for (auto at = lines_->next(); at != icu::BreakIterator::DONE; at = lines_->next()) {
        // Keeps a line-break opportunity only where the word iterator also sees a boundary, so no
        // dictionary word is cut. The end of the text always closes the last piece.
        if (at != unicode.length() && !words_->isBoundary(at)) continue;
        std::string piece;
        unicode.tempSubStringBetween(from, at).toUTF8String(piece);
        out.push_back(std::move(piece));
        from = at;
    }
    return out;
}

bool Splitter::has_cjk(std::string_view s)
{
    for (std::size_t pos = 0; pos < s.size();)
        if (text::is_cjk(text::next_char(s, pos))) return true;
    return false;
}

// Whether ICU's break iterators are at hand; without its data (part of
// the library, so never seen) CJK text breaks only at its spaces.
bool Splitter::open()
{
    if (lines_) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale strict("ja@lb=strict");
    std::unique_ptr<icu::BreakIterator> lines(icu::BreakIterator::createLineInstance(strict, status));
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(strict, status));
    // One status serves both creations. On failure lines_ stays empty, and the next call tries
    // again.
    if (U_FAILURE(status) || !lines || !words) return false;
    lines_ = std::move(lines), words_ = std::move(words);
    return true;
}

namespace {

// Adds the pieces of `text` as tokens sharing [start, end] by their
// characters: for phrases and long CJK words, whose inner times no service
// gave.
void add_pieces(std::vector<Token>& tokens, std::string_view text, double start, double end,
                std::optional<std::int64_t> speaker, bool space_before, Splitter& splitter)
{
    std::vector<Token> added;
    std::size_t total = 0;
    std::size_t pos = 0;
    // A space before the text, or whitespace inside it, marks only the first piece of the
    // following chunk as spaced.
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
        // Times go in proportion to the characters before a piece. A span of 2–5 s with pieces of
        // 2 and 4 characters gives 2–3 s and 3–5 s. With no characters, every piece sits at start.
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

} // namespace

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
        // Start is held at or after the previous start, not its end, so overlapping words stay
        // overlapping.
        start = std::max(start, last_start);
        end = std::max(end, start);
        last_start = start, last_end = end;
        // The first token is never spaced.
        const bool spaced = !tokens.empty() && spaced_apart(tokens.back().text, text);
        const auto chars = text::char_count(text);
        // Only a word whose first character is CJK is split, and its speaker goes to every piece.
        if (chars > cjk_width && text::is_cjk(first_char(text)))
            add_pieces(tokens, text, start, end, word.speaker, spaced, splitter);
        else
            tokens.push_back({std::move(text), chars, spaced, start, end, word.speaker});
    }
    return tokens;
}

std::vector<Token> phrase_tokens(const Cue& phrase, Splitter& splitter)
{
    std::vector<Token> tokens;
    // Converts milliseconds to seconds, keeping the end no earlier than the start. A phrase
    // carries no speaker, and its first piece no leading space.
    const double start = phrase.start_ms / 1000.0;
    add_pieces(tokens, phrase.text, start, std::max(phrase.end_ms / 1000.0, start), std::nullopt, false,
               splitter);
    return tokens;
}

} // namespace orvanta::layout
