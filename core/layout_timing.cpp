/*
 * Turns laid-out drafts into timed cues. join_dialogues merges qualifying neighbour pairs into one
 * dashed two-line draft. timed then converts each draft to milliseconds, starting it after the
 * previous cue and ending it before the next.
 */
#include "core/layout_timing.hpp"

#include "core/text.hpp"

namespace orvanta::layout {

namespace {

// A pair joins only when all of these hold: the speakers are known and differ, the first closes
// its stretch, and the second is whole and opens one. Both must fit one line with the dash, the
// gap must be under pause_secs, and one turn must be quick.
bool forms_dialogue(const Draft& first, const Draft& second, double gap)
{
    const auto fits = [](const Draft& draft) {
        return draft.lines.size() == 1 &&
               text::char_count(draft.lines[0]) + dialogue_dash.size() <= draft.width;
    };
    const auto quick = [](const Draft& draft) { return draft.speech_end - draft.start < quick_turn_secs; };
    return speakers_differ(first.speaker, second.speaker) && first.closes_turn && second.opens_turn &&
           second.whole && fits(first) && fits(second) && gap < pause_secs &&
           second.speech_end - first.start <= max_speech_secs && (quick(first) || quick(second));
}

} // namespace

std::vector<Draft> join_dialogues(std::vector<Draft> drafts)
{
    std::vector<Draft> out;
    for (std::size_t d = 0; d < drafts.size(); ++d) {
        if (d + 1 < drafts.size() &&
            forms_dialogue(drafts[d], drafts[d + 1], drafts[d + 1].start - drafts[d].speech_end)) {
            auto& joined = drafts[d];
            joined.lines = {std::string(dialogue_dash) + joined.lines[0],
                            std::string(dialogue_dash) + drafts[d + 1].lines[0]};
            joined.speech_end = std::max(joined.speech_end, drafts[d + 1].speech_end);
            out.push_back(std::move(joined));
            // Skips the second draft, which the joined one now holds.
            ++d;
        } else {
            out.push_back(std::move(drafts[d]));
        }
    }
    return out;
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::vector<Cue> timed(const std::vector<Draft>& drafts)
{
    std::vector<Cue> cues;
    for (std::size_t d = 0; d < drafts.size(); ++d) {
        auto start = seconds_to_ms(drafts[d].start);
        if (!cues.empty()) start = std::max(start, cues.back().end_ms + gap_ms);
        // Take start 1000 ms and speech_end 1200 ms: the end is max(1700, 1833) = 1833 ms. A next
        // cue at 2000 ms falls within chain_ms of that, so the end becomes 2000 − 83 = 1917 ms.
        auto end = std::max(seconds_to_ms(drafts[d].speech_end) + linger_ms, start + min_cue_ms);
        if (d + 1 < drafts.size()) {
            const auto next = seconds_to_ms(drafts[d + 1].start);
            if (next < end + chain_ms) end = next > start + gap_ms ? next - gap_ms : start + 1;
        }
        end = std::min(end, start + max_cue_ms);
        cues.push_back({start, std::max(end, start + 1), joined_lines(drafts[d].lines)});
    }
    return cues;
}

} // namespace orvanta::layout
