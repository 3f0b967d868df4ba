#pragma once

// The words both front ends use for the same things, so the window and the
// terminal never drift apart: a stage's name and step, a working job's
// progress, a path's file name, a message made a sentence.

#include "facade/core.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::labels {

// "Extracting audio", "Transcribing", "Translating", "Saving".
std::string_view stage_label(JobStage stage);
// Which of the three steps of the work a stage belongs to: 0 extraction,
// 1 transcription, 2 translation and saving.
int stage_step(JobStage stage);
// "Transcribing · 42%" (whole percent, rounded down); "Extracting audio…"
// while the stage measures nothing, and always "Saving…".
std::string working_detail(const JobStatus::Working& working);
// A stage's fraction as the whole percent it shows (rounded down, 0 to 100).
int whole_percent(double fraction);
// The last component of a path given as text ("/" for the root).
std::string file_name(std::string_view path);
// `text` as a sentence, so that another may follow it: trailing spaces
// dropped, then a full stop added unless it already ends in one, in a
// question or exclamation mark or an ellipsis (ASCII or full-width), even
// behind closing quotes or brackets. Empty text stays empty.
std::string sentence(std::string_view text);
// Words as a sentence lists them: "a", "a and b", "a, b and c", with
// `last_joint` (" and ", " or ") before the last.
std::string listed(const std::vector<std::string>& words, std::string_view last_joint = " and ");

} // namespace orvanta::labels
