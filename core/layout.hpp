#pragma once

// Cue layout to the line and timing limits of the professional timed-text
// guides: at most two lines a cue, lines no wider than the language allows
// (42 characters where words are spaced, 13 for Japanese, 16 for Chinese
// and Korean), broken where a reader expects (after a sentence or clause,
// before a conjunction, never between an article and its noun), cues that
// end with their sentences, stay long enough to read and leave a gap the
// eye sees.
//
// Pure functions over words and cues: no I/O, no failure. Whatever the input
// (missing or reversed times, words wider than a line, one speaker a word)
// the result is valid: every cue starts before it ends, no two overlap, and
// every word of the input appears once, in order.
//
// Which words may end a line or a cue, and how wide a line may be, are
// tables in layout_languages.cpp: a new language is a row there.

#include "core/cues.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::layout {

// `language` is the language of the text: an ISO 639-1 code ("ja") or an
// English name ("Japanese"). An empty or unknown one takes its rules from
// the text: a line mostly of CJK characters gets that script's width.

// Cues from a service's timed words. A pause of 0.85 s ends a cue, and so
// does a change of speaker; two short turns of different speakers share a
// cue as a dialogue, each line opened by "- ".
std::vector<Cue> from_words(const std::vector<Word>& words, std::string_view language);

// Cues from a service's own phrases, which carry no word times: a phrase
// within the limits stays one cue with its lines laid out; a longer one is
// split at the same breaks, its time shared out by character count.
std::vector<Cue> from_segments(const std::vector<Cue>& segments, std::string_view language);

// The text of a cue as one line, as a translator should receive it.
std::string one_line(std::string_view text);

// Translated cues laid out again for their language: lines broken anew, and
// a cue too long for two lines split in its own time. Times are kept apart
// from that.
std::vector<Cue> relayout(const std::vector<Cue>& cues, std::string_view language);

// Each cue's text in at most two lines, broken where `relayout` would break
// it but never split into another cue: lines grow past the language's
// width when the text needs it. For translations shown above their
// originals, which keep the originals' times.
std::vector<Cue> two_lines(std::vector<Cue> cues, std::string_view language);

// Three or more cues in a row with the same text (trimmed, case folded) are
// one line a service repeated over silence: they become one cue. `note`
// says what was removed and where ("Removed 7 repeated lines at 12:31"),
// empty when nothing was.
struct Cleaned
{
    std::vector<Cue> cues;
    std::string note;
};
Cleaned remove_repeats(std::vector<Cue> cues);

} // namespace orvanta::layout
