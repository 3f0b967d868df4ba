/*
 * Turns timed words, service phrases and translated cues into laid-out cues, and tidies cue lists.
 * Word input is cut into stretches at pauses and speaker changes. Each stretch is laid out with
 * the start of the next as its limit, then dialogues are joined and times settled by `timed`.
 * Phrases and cues instead go one at a time through `lay_out_phrase`. `relayout` and `two_lines`
 * re-break existing cue text for a language and keep a fitting two-line dialogue as it stands,
 * while `remove_repeats` merges runs of identical cues. A language row comes from
 * `language_named`, or from the tokens' script when none is named.
 */
#include "core/layout.hpp"

#include "core/layout_languages.hpp"
#include "core/layout_stretch.hpp"
#include "core/layout_timing.hpp"
#include "core/layout_tokens.hpp"
#include "core/text.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

namespace orvanta::layout {

namespace {

// A run of this many or more cues with the same folded text is merged; two alike in a row are kept
// as they are.
constexpr std::size_t repeats_removed_from = 3;

// Splits `tokens` where no cue may cross: a pause, or a change of speaker.
std::vector<std::span<const Token>> stretches(std::span<const Token> tokens)
{
    std::vector<std::span<const Token>> out;
    std::size_t begin = 0;
    double speech_end = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        // The pause is measured from the latest end so far in the stretch, not from the previous
        // token's end, so an overlapping long word is not taken for silence. Speakers are compared
        // with the stretch's first token, and a token with a speaker never shares a stretch with
        // one without.
        if (k > begin && (tokens[k].start - speech_end >= pause_secs ||
                          speakers_differ(tokens[k].speaker, tokens[begin].speaker) ||
                          (tokens[k].speaker.has_value() != tokens[begin].speaker.has_value()))) {
            out.push_back(tokens.subspan(begin, k - begin));
            begin = k;
        }
        // A new stretch restarts the latest end at its own first token.
        speech_end = k == begin ? tokens[k].end : std::max(speech_end, tokens[k].end);
    }
    // Empty input gives no stretches at all.
    if (begin < tokens.size()) out.push_back(tokens.subspan(begin));
    return out;
}

double start_after(std::span<const Token> all, std::span<const Token> part)
{
    const auto end = part.data() + part.size();
    // `part` must be a subspan of `all`: the token just past it is found by pointer comparison,
    // and the last stretch is bounded by infinity.
    return end < all.data() + all.size() ? end->start : std::numeric_limits<double>::infinity();
}

void lay_out_all(std::span<const Token> tokens, const Language* named, std::vector<Draft>& drafts)
{
    for (const auto part : stretches(tokens))
        lay_out(Stretch(part, start_after(tokens, part), language_of(named, part)), drafts);
}

std::size_t cjk_width(const Language* named)
{
    // With no language named, word tokens are made with the Japanese row's width.
    return named ? named->width : row_for("ja").width;
}

// A translated dialogue keeps its two dashed lines when each still fits.
std::optional<std::vector<std::string>> dialogue_lines(std::string_view text, std::size_t width)
{
    const auto trimmed = text::trim(text);
    // Only text that opens with the dialogue dash and holds exactly one more " - " is a dialogue.
    // The first line keeps its own dash and the second is given "- ". Either line wider than
    // `width` characters sends the text back to ordinary layout.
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
    // Example: 751000 ms is 751 s, giving "12:31"; 3723000 ms gives "1:02:03". Leading minutes or
    // hours are unpadded, and leftover milliseconds are dropped.
    if (secs >= 3600) return std::to_string(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
    return std::to_string(secs / 60) + ":" + two(secs % 60);
}

std::string folded(std::string_view cue_text)
{
    std::string out;
    // Lines are joined before ICU case folding, so the same text broken over lines differently
    // still compares equal.
    icu::UnicodeString::fromUTF8(one_line(cue_text)).foldCase().toUTF8String(out);
    return std::string(text::trim(out));
}

std::string listing(const std::vector<std::string>& items)
{
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Gives "a", "a and b", or "a, b and c".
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
    // Dialogues are joined only for word input; segment input goes straight to `timed`.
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
        // A segment's pieces may run up to the next segment's start, and the last segment's are
        // unbounded. A segment with no tokens is dropped.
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
            // `spaced_apart` decides whether the joined lines need a space between them; blank
            // lines are dropped.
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
        // A cue with no tokens is kept unchanged.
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
            // Worked example: a cue at 1000–5000 ms laid out as pieces starting at 1.0 s and 3.2 s
            // becomes 1000 to 3200 minus `gap_ms`, then 3200–5000. If the gap would leave a piece
            // no time, it ends 1 ms after its start, and every piece ends at least 1 ms after it
            // starts.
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
    // The next-start bound is 0 because only the lines are kept; the cue's times stay as they
    // were.
    const Stretch own(tokens, 0, row);
    // If the text fits two lines of the language's width, that layout is used as is.
    if (const auto fit = own.fit(0, n)) return joined_lines(draft_of(own, 0, n, *fit).lines);
    // Too long for two lines of the language's width: the narrowest width
    // that two lines of the text fit, and a fifth more so that the lines may
    // break at a good place rather than only a central one.
    std::size_t narrowest = own.length(0, n);
    for (std::size_t k = 1; k < n; ++k)
        narrowest = std::min(narrowest, std::max(own.length(0, k), own.length(k, n)));
    // Example: the best split's longer side is 50 characters and the whole text 90, so the width
    // is max(50, min(60, 89)) = 60. With one token the loop is skipped and the width is that
    // token's length. The dereference of `fit` below relies on two lines fitting at this width.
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
        // Runs of empty folded text are never merged. The kept cue is the run's first, its end
        // stretched to the latest end in the run but at most `max_cue_ms` after its start. Five
        // repeats count as four removed, and the run's start time goes into the note.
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
