#pragma once

// The subtitle files written beside a video: SRT, WebVTT and ASS, each alone
// or bilingual (two languages in every cue).
//
// Cue text comes from speech and translation services and may hold anything.
// Every writer first cleans it the same way: invalid UTF-8 becomes U+FFFD,
// line ends of any kind split lines, a tab is a space, control characters
// and byte order marks go, each line is trimmed and blank lines are dropped
// (a blank line would end the cue early). It then escapes what the format or
// its players would read as markup, timing or line breaks, so a player shows
// the text as it came; where a format has no escape, an invisible U+2060
// WORD JOINER breaks the pattern up instead. One gap remains: players that
// draw SRT with libass hide text between "{" and "}", which SRT cannot
// prevent.
//
// Times are written as given: a cue that ends before it starts stays so in
// SRT and WebVTT, whose players skip or repair it; ASS, which counts in
// centiseconds, always gives a cue at least one.

#include "core/srt.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::formats {

enum class Format
{
    Srt,
    Vtt,
    Ass,
};

// "srt", "vtt", "ass": the word the settings use and the file's extension.
std::string_view format_name(Format format);
// Every format's name, in the order the settings list them.
std::vector<std::string_view> known_names();
// Exact lower-case names only: "SRT" names nothing.
std::optional<Format> format_named(std::string_view name);

// The known formats among the setting's words, in order, each once; srt
// alone when none is known.
std::vector<Format> chosen(const std::vector<std::string>& names);
// The setting's words that name no format, each once, in order, for a
// warning.
std::vector<std::string> unknown(const std::vector<std::string>& names);

// The whole file text of the cues; a cue's text has its lines joined by "\n",
// any number of them. Empty cues are written as empty cues.
std::string write(Format format, const std::vector<Cue>& cues);

// The file text in which cue i shows the lines of upper[i] above those of
// lower[i], at upper[i]'s times; in ASS the lower lines are smaller. The
// lists are meant to pair up one to one: when they differ in length, the
// cues of `upper` past the end of `lower` are written alone and the extra
// cues of `lower` are left out.
std::string write_bilingual(Format format, const std::vector<Cue>& upper, const std::vector<Cue>& lower);

} // namespace orvanta::formats
