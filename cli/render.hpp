#pragma once

// How jobs look on the command line: the texts of a job's progress, the live
// line of a terminal, the plain line of a log and the JSON event lines. Pure
// functions of the records, so every form is testable without a terminal.

#include "facade/core.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::cli {

// Text from file names, settings and services made safe for a terminal on one
// line: control characters (a newline in a file name, an escape sequence
// that would recolour the terminal, their 8-bit forms) become spaces and
// bytes that are not UTF-8 become U+FFFD.
std::string printable(std::string_view text);

// Single quotes around text the shell takes as it is.
std::string shell_quoted(std::string_view text);

// The stage in JSON: "extracting", "transcribing", "translating", "saving".
std::string_view stage_key(JobStage stage);

// A job's state in words, as the app's rows write it: "Up next",
// "Transcribing · 42%", "Saving…"; a failed job gives its message.
std::string job_detail(const JobStatus& status);

// Three segments, one per step of the work (extraction, transcription,
// translation and saving): the steps behind the job full, the current one
// filled by its stage's fraction but never full while the job is in it.
std::string stage_bar(JobStage stage, std::optional<double> fraction);

// Terminal columns the text takes: East Asian wide characters take two.
std::size_t display_width(std::string_view text);

// The text cut in the middle, with "…", so it takes at most `width` columns.
std::string fit_middle(std::string_view text, std::size_t width);

// One line of the live view, at most `width` columns wide: the file name,
// the detail and, while the job works, the stage bar.
std::string live_line(const JobInfo& job, std::size_t width);

// One line of a log: "clip.mp4: Transcribing · 42%".
std::string plain_line(const JobInfo& job);

// What a failure's line may advise besides the failure's own fix.
struct Advice
{
    bool offer_replace = false; // `subtitle` runs again with --replace; `watch` cannot
    bool keys_to_file = false;  // the keyring cannot keep keys here
};

// The one line a failed job leaves on standard error, with a hint at the
// command that fixes a missing key or a setting or, when `offer_replace`, an
// existing file.
std::string failure_line(const JobInfo& job, const JobStatus::Failed& failure, const Advice& advice);

// The command that stores a key for `provider`: `key set`, after choosing
// the file store when the keyring cannot keep keys here, since `key set`
// alone would fail then.
std::string key_set_command(std::string_view provider, bool keys_to_file);

// The command that changes a setting, with a placeholder for the value:
// "orvanta-cli settings set translate_model MODEL".
std::string setting_command(std::string_view field);

// "Wrote /videos/clip.srt".
std::string finished_line(const Subtitle& subtitle);
std::string notice_line(const Notice& notice);

// "clip.mp4: waiting 8 s: the service is busy (503)", a notice of a wait
// told as a line of its job.
std::string waiting_line(const JobInfo& job, const Notice& notice);

// "clip.mp4: stopped", after Ctrl+C stopped the job.
std::string stopped_line(const JobInfo& job);

// "Skipped notes.txt: not a video".
std::string skipped_line(std::string_view path, std::string_view reason);

// "/v/gone.mp4: no such file": a path given that names no file to read.
std::string refused_line(std::string_view path, std::string_view reason);

// One JSON object per event, each on one line without its newline.
namespace json_line {
std::string job(const JobInfo& job);
std::string removed(std::uint64_t id);
std::string finished(const Subtitle& subtitle);
std::string notice(const Notice& notice);
std::string waiting(const JobInfo& job, const Waiting& waiting);
std::string skipped(std::string_view path, std::string_view reason);
} // namespace json_line

} // namespace orvanta::cli
