#include "core/cues.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvanta {

namespace {

constexpr std::size_t max_cue_chars = 48;
constexpr double max_cue_span = 7.0;
constexpr double pause = 0.85;
constexpr double speaker_change_pause = 0.4;
constexpr double min_draft_length = 0.3;
constexpr std::size_t merge_chars_limit = 52;
constexpr double fragment_gap = 0.9;
constexpr double near_gap = 0.35;

// A cue still being shaped, times in seconds.
struct Draft
{
    std::optional<std::int64_t> speaker;
    std::string text;
    double start = 0.0;
    double end = 0.0;
};

// The cue words are being gathered into.
struct OpenCue
{
    std::vector<std::string> words;
    double start = 0.0;
    double end = 0.0;
    std::optional<std::int64_t> speaker;
};

bool speakers_differ(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
    return a && b && *a != *b;
}

bool breaks_cue(const OpenCue& cue, const Word& word)
{
    const double gap = word.start - cue.end;
    const double needed = speakers_differ(cue.speaker, word.speaker) ? speaker_change_pause : pause;
    return gap >= needed || word.end - cue.start >= max_cue_span;
}

// Takes the word in when the line stays short enough to read.
bool take_in(OpenCue& cue, const Word& word, std::string_view trimmed)
{
    cue.words.emplace_back(trimmed);
    if (text::char_count(join_words(cue.words)) > max_cue_chars) {
        cue.words.pop_back();
        return false;
    }
    cue.end = word.end;
    if (!cue.speaker) cue.speaker = word.speaker;
    return true;
}

void close(OpenCue& cue, std::vector<Draft>& drafts)
{
    auto text = join_words(cue.words);
    if (text.empty()) return;
    drafts.push_back(
        {cue.speaker, std::move(text), cue.start, std::max(cue.end, cue.start + min_draft_length)});
}

std::vector<Draft> group(const std::vector<Word>& words)
{
    std::vector<Draft> drafts;
    std::optional<OpenCue> open;
    for (const Word& word : words) {
        const auto trimmed = text::trim(word.text);
        if (trimmed.empty()) continue;
        if (open && !breaks_cue(*open, word) && take_in(*open, word, trimmed)) continue;
        if (open) close(*open, drafts);
        open = OpenCue{{std::string(trimmed)}, word.start, word.end, word.speaker};
    }
    if (open) close(*open, drafts);
    return drafts;
}

bool should_merge(const Draft& prev, const Draft& cur)
{
    const auto a = text::char_count(prev.text);
    const auto b = text::char_count(cur.text);
    const double gap = cur.start - prev.end;
    const bool same_speaker = !speakers_differ(prev.speaker, cur.speaker);
    if (a + b > merge_chars_limit) return false;
    return ((a <= 2 || b <= 2) && gap <= fragment_gap && same_speaker) ||
           (gap < near_gap && (a <= 3 || b <= 3)) || (gap < near_gap && a <= 4 && same_speaker);
}

// Runs the texts together with the same spacing as words within a line:
// CJK fragments join directly, Latin ones keep the space between words.
void merge_into(Draft& prev, const Draft& cur)
{
    prev.text = join_words({prev.text, cur.text});
    prev.end = std::max(prev.end, cur.end);
    if (!prev.speaker) prev.speaker = cur.speaker;
}

std::vector<Draft> merge_fragments(std::vector<Draft> drafts)
{
    std::vector<Draft> merged;
    for (auto& cur : drafts) {
        if (!merged.empty() && should_merge(merged.back(), cur))
            merge_into(merged.back(), cur);
        else
            merged.push_back(std::move(cur));
    }
    return merged;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_one_of(char c, std::string_view set)
{
    return set.find(c) != std::string_view::npos;
}

// Only ASCII characters are told apart here, and in UTF-8 a byte below 0x80
// is always a whole character, so the boundary bytes suffice. A byte of 0x80
// or above stands for a non-ASCII character.
bool space_between(char p, char n)
{
    const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (is_ascii_alnum(p) && is_ascii_alnum(n)) return true;
    if (non_ascii(p) || non_ascii(n)) return false;
    if (is_one_of(p, "\t\n\v\f\r ")) return false;
    if (is_one_of(n, ".,!?;:)]}%")) return false;
    // Only opening brackets glue to what follows; after a comma or full
    // stop the next word keeps its space.
    if (is_one_of(p, "([{")) return false;
    if (is_one_of(n, "([{")) return false;
    return true;
}

bool is_run_char(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::uint64_t seconds_to_ms(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0.0)) return 0; // negative, zero or NaN
    if (ms >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::vector<Cue> words_to_cues(const std::vector<Word>& words)
{
    std::vector<Cue> cues;
    for (auto& draft : merge_fragments(group(words)))
        cues.push_back({seconds_to_ms(draft.start), seconds_to_ms(draft.end), std::move(draft.text)});
    return cues;
}

std::string join_words(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) {
        if (word.empty()) continue;
        if (!out.empty() && space_between(out.back(), word.front())) out += ' ';
        out += word;
    }
    return std::string(text::trim(out));
}

std::string collapse_cjk_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The character just before the current position; none at the start, so
    // a leading run is always kept.
    std::optional<char32_t> before;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_run_char(text[pos])) {
            const auto from = pos;
            before = text::next_char(text, pos);
            out.append(text.substr(from, pos - from));
            continue;
        }
        const auto run_start = pos;
        while (pos < text.size() && is_run_char(text[pos])) ++pos;
        std::size_t peek = pos;
        const bool between_cjk =
            pos < text.size() && text::is_cjk(before) && text::is_cjk(text::next_char(text, peek));
        if (!between_cjk) out.append(text.substr(run_start, pos - run_start));
    }
    return out;
}

} // namespace orvanta
