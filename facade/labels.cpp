/*
 * Turns job states and raw text into the wording both front ends share. A stage gets a name and
 * one of three step numbers, and a working job gets a progress line built from that name and a
 * whole percent. A path gets its last component, and a message gets a closing mark unless it
 * already ends in one behind any quotes or brackets.
 */
#include "facade/labels.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

namespace orvanta::labels {

std::string_view stage_label(JobStage stage)
{
    switch (stage) {
    case JobStage::Extracting:
        return "Extracting audio";
    case JobStage::Transcribing:
        return "Transcribing";
    case JobStage::Translating:
        return "Translating";
    case JobStage::Saving:
        // Saving leaves the switch for the shared return below, so any value outside the listed
        // cases also reads as "Saving".
        break;
    }
    return "Saving";
}

int stage_step(JobStage stage)
{
    switch (stage) {
    case JobStage::Extracting:
        return 0;
    case JobStage::Transcribing:
        return 1;
    case JobStage::Translating:
    case JobStage::Saving:
        // Translating and Saving share step 2, and any unlisted value lands there too.
        break;
    }
    return 2;
}

std::string working_detail(const JobStatus::Working& working)
{
    std::string label(stage_label(working.stage));
    // Saving measures nothing worth a number; the fraction only fills its bar.
    if (!working.fraction || working.stage == JobStage::Saving) return label + "…";
    // A fraction of 0.426 shows as "Transcribing · 42%".
    return label + " · " + std::to_string(whole_percent(*working.fraction)) + "%";
}

int whole_percent(double fraction)
{
    // Clamping before flooring keeps the result within 0 to 100: 0.999 gives 99, 1.5 gives 100 and
    // -0.2 gives 0, so a bar shows 100% only when it is full.
    return static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
}

std::string file_name(std::string_view path)
{
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // Trailing slashes go first but never the last character, so "/" stays "/" and "a/b/" gives
    // "b"; a path with no slash comes back whole.
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

namespace {

// Marks that end a sentence, and marks that may close one after them; the
// messages come from services in many languages, hence the full-width forms.
constexpr std::string_view sentence_ends[] = {".", "!", "?", "…", "。", "．", "！", "？"};
constexpr std::string_view closers[] = {"\"", "'", ")", "]", "”", "’", "」", "』", "）"};

// Removes at most one mark per call, the first in list order that ends `text`, and reports whether
// it did.
bool strip_one_of(std::string_view& text, std::span<const std::string_view> marks)
{
    for (const auto mark : marks) {
        if (text.ends_with(mark)) {
            text.remove_suffix(mark.size());
            return true;
        }
    }
    return false;
}

} // namespace

std::string sentence(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    auto end = text;
    // Closers are peeled one after another, so for `done.")` the full stop is what gets checked;
    // only the copy `end` is cut, and the returned text keeps them.
    while (strip_one_of(end, closers)) {
    }
    // Text left empty by the trimming stays empty instead of becoming ".".
    if (text.empty() || strip_one_of(end, sentence_ends)) return std::string(text);
    return std::string(text) + ".";
}

std::string listed(const std::vector<std::string>& words, std::string_view last_joint)
{
    return text::listed(words, last_joint);
}

} // namespace orvanta::labels
