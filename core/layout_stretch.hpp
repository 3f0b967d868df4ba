#pragma once

// Laying out one stretch of speech: the dynamic program that chooses where
// its cues end, and within each cue where its second line begins, by what
// each break costs a reader.

#include "core/layout_breaks.hpp"
#include "core/layout_languages.hpp"
#include "core/layout_timing.hpp"
#include "core/layout_tokens.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace orvanta::layout {

// A stretch of tokens no cue crosses (between pauses, changes of speaker,
// or within one phrase), with what is known of the break before each token.
class Stretch
{
  public:
    // `next_start`: when the speech after the stretch begins.
    Stretch(std::span<const Token> tokens, double next_start, const Language& language);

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
    std::optional<Fit> fit(std::size_t i, std::size_t j) const;

    // Where the cues of this stretch end, best first to last.
    std::vector<std::size_t> cue_ends() const;

  private:
    double imbalance(std::size_t top, std::size_t bottom) const;
    bool sentence_begins_at_end(std::size_t i, std::size_t j) const;
    bool ends_mid_sentence(std::size_t j) const { return j < size() && kinds_[j] != Break::Sentence; }
    bool straddles(std::size_t i, std::size_t j) const;
    double cue_cost(std::size_t i, std::size_t j, const Fit& fit, double speech_end) const;

    std::span<const Token> tokens_;
    std::size_t width_;
    std::vector<Break> kinds_; // kinds_[k]: the break before token k
    std::vector<std::size_t> offsets_;
    double next_start_ = 0;
};

// The cue of tokens [i, j), laid out as `fit` says.
Draft draft_of(const Stretch& stretch, std::size_t i, std::size_t j, const Stretch::Fit& fit);

// The stretch's cues, as `cue_ends` chooses them.
void lay_out(const Stretch& stretch, std::vector<Draft>& drafts);

// A phrase that a service or a translator made stays one cue when it is
// within the limits and its lines break well; only a longer one, or one
// whose lines could only break badly, is split.
void lay_out_phrase(const Stretch& stretch, std::vector<Draft>& drafts);

} // namespace orvanta::layout
