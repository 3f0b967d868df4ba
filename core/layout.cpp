#include "core/layout.hpp"

namespace orvanta::layout {

std::vector<Cue> from_words(const std::vector<Word>& words, std::string_view)
{
    return words_to_cues(words);
}

std::vector<Cue> from_segments(const std::vector<Cue>& segments, std::string_view)
{
    return segments;
}

std::string one_line(std::string_view text)
{
    return std::string(text);
}

std::vector<Cue> relayout(const std::vector<Cue>& cues, std::string_view)
{
    return cues;
}

Cleaned remove_repeats(std::vector<Cue> cues)
{
    return {std::move(cues), {}};
}

} // namespace orvanta::layout
