/*
 * Gives gtest `PrintTo` overloads for `Cue`, `Word` and `Speech`, found by argument-dependent
 * lookup in this namespace, so failed comparisons print fields instead of raw bytes. `Speech`
 * prints its cue and word vectors through `PrintToString`, which reaches the first two overloads
 * for each element.
 */
#pragma once

// Readable failure messages for cue, word and speech comparisons.

#include "core/cues.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace orvanta {

inline void PrintTo(const Cue& cue, std::ostream* out)
{
    *out << "{" << cue.start_ms << ", " << cue.end_ms << ", \"" << cue.text << "\"}";
}

inline void PrintTo(const Word& word, std::ostream* out)
{
    *out << "{" << (word.speaker ? std::to_string(*word.speaker) : "no speaker") << ", \"" << word.text
         << "\", " << word.start << ", " << word.end << "}";
}

inline void PrintTo(const Speech& speech, std::ostream* out)
{
    *out << "cues " << ::testing::PrintToString(speech.cues) << ", words "
         << ::testing::PrintToString(speech.words);
}

} // namespace orvanta
