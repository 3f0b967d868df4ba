#pragma once

// From laid-out cues to timed ones, to the guides' timing limits: a quick
// exchange between two speakers joined into one dialogue cue, then each cue
// given its start and end.

#include "core/cues.hpp"
#include "core/layout_languages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::layout {

// What the guides ask for.
inline constexpr double pause_secs = 0.85;     // a silence this long ends a cue
inline constexpr double max_speech_secs = 7.0; // the speech one cue may hold
inline constexpr std::uint64_t min_cue_ms = 833;
inline constexpr std::uint64_t max_cue_ms = 7000;
inline constexpr std::uint64_t linger_ms = 500; // a cue may stay this long after its last word
inline constexpr std::uint64_t gap_ms = 83;     // two frames at 24 fps: the eye sees the change
inline constexpr std::uint64_t chain_ms = 500;  // a shorter gap is closed to `gap_ms`
inline constexpr double quick_turn_secs = 1.5;  // a turn this short is better read with its reply
inline constexpr std::string_view dialogue_dash = "- ";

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

// A quick exchange between two speakers reads as one cue, a line each, each
// opened by a dash.
std::vector<Draft> join_dialogues(std::vector<Draft> drafts);

// A cue starts with its first word and stays at least 5/6 s, up to half a
// second after its last word, at most 7 s; it leaves the next cue a gap of
// two frames, closing shorter gaps than half a second to exactly that.
// Should the words crowd together past all that (times a service got
// wrong), a cue starts late rather than overlap the one before.
std::vector<Cue> timed(const std::vector<Draft>& drafts);

// How long a cue would stay up, as `timed` will make it.
inline double shown_secs(double start, double speech_end, double next_start)
{
    constexpr double secs = 1000.0;
    double end = std::max(speech_end + linger_ms / secs, start + min_cue_ms / secs);
    if (next_start < end + chain_ms / secs) end = next_start - gap_ms / secs;
    return std::clamp(end - start, gap_ms / secs, max_cue_ms / secs);
}

// A cue's lines as its text.
std::string joined_lines(const std::vector<std::string>& lines);

} // namespace orvanta::layout
