#pragma once

// Where a line or a cue may break: each place between two tokens rated by
// the punctuation around it and by the language's word lists.

#include "core/layout_languages.hpp"
#include "core/layout_tokens.hpp"

namespace orvanta::layout {

// How good a place between two tokens is for a line or a cue to break.
enum class Break
{
    Sentence, // after the end of a sentence
    Clause,   // after a comma, a colon, a particle
    Opening,  // before a conjunction or preposition
    Plain,
    Poor, // after an article or a pronoun, between a first and last name, before a closing mark
};

Break break_between(const Token& before, const Token& after, const Rules& rules);

} // namespace orvanta::layout
