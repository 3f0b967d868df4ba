#pragma once

// What the main window says, as plain functions of the core's records: the
// rows' glyphs, texts and buttons, the banner, the footer. Lengths and ages
// read as the command line writes them (rules/texts.hpp). Nothing here
// draws, so tests check every text without a window.

#include "glyphs.hpp"

#include <facade/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QUrl;

namespace orvanta {

// The colours a row's glyph takes, named as the look names them.
enum class Tint
{
    accentText,
    muted,
    warn,
    ok,
};

// What a row's buttons and menu entries do.
enum class RowAction
{
    stop,            // a working job
    addKey,          // a job that failed for want of a key
    replace,         // a job that failed because the video has subtitles
    tryAgain,        // any other failed job
    dismiss,         // a failed job
    removeFromQueue, // a queued job
    showInFolder,    // a finished subtitle, or a job whose video cannot be read
    openSubtitles,   // a finished subtitle: its main file
    saveCopy,        // a finished subtitle
    removeFromList,  // a finished subtitle: the entry, not the file
};

struct StageProgress
{
    int step = 0; // 0 extracting, 1 transcribing, 2 translating or saving
    std::optional<double> fraction;
    bool operator==(const StageProgress&) const = default;
};

struct RowContent
{
    Glyph::Rows glyph;
    Tint tint = Tint::muted;
    std::string title;
    std::string detail;
    // The state in a few words, for a screen reader: "transcribing, 42%".
    std::string state;
    std::optional<StageProgress> progress;
    // The buttons drawn at the row's end.
    std::vector<RowAction> trailing;
    // Everything the row offers, in the order its menu lists it: the
    // buttons first.
    std::vector<RowAction> actions;
};

// The action's title: the button's tooltip, the menu entry, and the name a
// screen reader gives the action.
std::string_view actionTitle(RowAction action);
// Drawn as a small glyph (true) or as a text button in the pixel look.
bool isGlyphAction(RowAction action);
Glyph::Rows actionGlyph(RowAction action);

const ProviderInfo* findProvider(const std::vector<ProviderInfo>& providers, std::string_view id);

RowContent jobRow(const JobInfo& job, const std::vector<ProviderInfo>& providers);
RowContent subtitleRow(const Subtitle& subtitle, std::int64_t now);

// What a screen reader says of a row: the name ("clip.mp4, transcribing,
// 42%") and the description, the detail line read aloud ("1h 2m, 3 hours
// ago"): separators become commas, a trailing ellipsis is dropped.
std::string spokenName(const RowContent& row);
std::string spokenDetail(const RowContent& row);

std::string fileName(std::string_view path);
std::string folderName(std::string_view path);

// What the main window shows while it has no jobs and no subtitles: on a
// first run what Orvanta needs, in two lines, with a button to the services;
// afterwards where to put a video.
struct FirstView
{
    std::string title;
    std::vector<std::string> lines;
    std::string button;
    bool operator==(const FirstView&) const = default;
};
FirstView firstView(bool firstRun);

std::string bannerText(const Readiness& readiness, const std::vector<ProviderInfo>& providers);
// The provider's sign-up page when the banner asks for its key and the page
// is a web address; none otherwise.
std::optional<std::string> signupLink(const Readiness& readiness, const std::vector<ProviderInfo>& providers);

// An absolute http or https address with a host: the only links the app
// opens in the browser.
bool isWebAddress(const QUrl& url);
bool isWebAddress(std::string_view text);

std::string folderSummary(const std::vector<WatchedFolder>& folders);
std::string folderButtonTitle(const std::vector<WatchedFolder>& folders);

// How the settings window shows each subtitle format the core writes, in
// the core's order (a test holds the two lists to the same names).
struct SubtitleFormat
{
    std::string_view name;
    std::string_view label;
    std::string_view tip;
};
inline constexpr SubtitleFormat subtitleFormats[] = {
    {"srt", "SRT", "SubRip, which nearly every player and media server reads"},
    {"vtt", "WebVTT", "For players in web browsers"},
    {"ass", "ASS", "Advanced SubStation Alpha, with the lines placed and styled"},
};
bool isSubtitleFormat(std::string_view name);

// Translation is on unless turned off: a blank service is the usual one.
bool translates(const Preferences& settings);
// "movie.mkv gets movie.en.srt and movie.ja.srt.": the files the settings
// make for one video, as the core names them.
std::string outputExample(const Preferences& settings);

// A subtitle's files besides the main one, in the order written. A library
// entry from before several files were written lists none.
std::vector<std::string> otherFiles(const Subtitle& subtitle);
// The save dialog's filter for a copy of the file: its own extension.
std::string copyFilter(std::string_view path);

// A failed core call as the windows show it: the core's message as one
// sentence, with the paths in the home folder (`home`) written from "~".
std::string errorDescription(std::string_view message, std::string_view home);

} // namespace orvanta
