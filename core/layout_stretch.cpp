#include "core/layout_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta::layout {

namespace {

constexpr double comfortable_cps = 17; // for 42-character lines; narrower scripts read fewer
constexpr double fastest_cps = 20;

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

} // namespace

Stretch::Stretch(std::span<const Token> tokens, double next_start, const Language& language)
    : tokens_(tokens), width_(language.width), kinds_(tokens.size(), Break::Plain),
      offsets_(tokens.size() + 1, 0), next_start_(next_start)
{
    for (std::size_t k = 1; k < tokens.size(); ++k)
        kinds_[k] = break_between(tokens[k - 1], tokens[k], *language.rules);
    for (std::size_t k = 0; k < tokens.size(); ++k)
        offsets_[k + 1] = offsets_[k] + tokens[k].chars + (tokens[k].space_before ? 1 : 0);
}

std::optional<Stretch::Fit> Stretch::fit(std::size_t i, std::size_t j) const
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

std::vector<std::size_t> Stretch::cue_ends() const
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
            if (!single && (speech_end - tokens_[i].start > max_speech_secs || length(i, j) > 2 * width_ + 1))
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

// Two lines read best balanced; a longer lower line is fine, a much
// shorter one less so. Counted in this script's line widths.
double Stretch::imbalance(std::size_t top, std::size_t bottom) const
{
    const double scale = static_cast<double>(spaced_width) / static_cast<double>(width_);
    const double difference = std::abs(static_cast<double>(bottom) - static_cast<double>(top)) * scale;
    return bottom >= top ? difference * 0.6 : difference * 1.5;
}

// The last word or two of [i, j) begin a sentence.
bool Stretch::sentence_begins_at_end(std::size_t i, std::size_t j) const
{
    return (j - 1 > i && kinds_[j - 1] == Break::Sentence) ||
           (j >= 2 && j - 2 > i && kinds_[j - 2] == Break::Sentence);
}

// Holds the end of one sentence and stops inside the next.
bool Stretch::straddles(std::size_t i, std::size_t j) const
{
    if (!ends_mid_sentence(j)) return false;
    for (auto k = i + 1; k < j; ++k)
        if (kinds_[k] == Break::Sentence) return true;
    return false;
}

double Stretch::cue_cost(std::size_t i, std::size_t j, const Fit& fit, double speech_end) const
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
    cost +=
        (std::max(0.0, cps - comfortable_cps) * slow_cost + std::max(0.0, cps - fastest_cps) * fast_cost) *
        lines;
    return cost;
}

namespace {

std::string line_text(const Stretch& stretch, std::size_t i, std::size_t j)
{
    std::string line;
    for (auto k = i; k < j; ++k) {
        if (k > i && stretch[k].space_before) line += ' ';
        line += stretch[k].text;
    }
    return line;
}

} // namespace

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

void lay_out_phrase(const Stretch& stretch, std::vector<Draft>& drafts)
{
    const auto n = stretch.size();
    const auto fit = stretch.fit(0, n);
    if (fit && fit->cost < well_broken && stretch[n - 1].end - stretch[0].start <= max_speech_secs)
        drafts.push_back(draft_of(stretch, 0, n, *fit));
    else
        lay_out(stretch, drafts);
}

} // namespace orvanta::layout
