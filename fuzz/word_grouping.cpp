// Timed words grouped into cues: every word's text lands in the cues once
// and in order, and no cue ends before it starts, whatever the times (out of
// order, negative, far too large) and speakers. Each word is a speaker byte
// (0: none), a time byte, start and length in tenths of a second, and its
// text up to a line break, made valid UTF-8 as JSON replies always are.

#include "fuzz/harness.hpp"

#include "core/cues.hpp"
#include "core/text.hpp"

namespace orvanta::fuzz {

namespace {

// Mostly ordinary times, sometimes the odd ones services send.
double start_time(Fields& fields)
{
    const auto kind = fields.byte() % 8;
    const double tenths = fields.tenths(6000);
    if (kind == 0) return -tenths;
    if (kind == 1) return tenths * 1e300;
    return tenths;
}

Word next_word(Fields& fields)
{
    Word word;
    if (const auto speaker = fields.byte()) word.speaker = speaker % 4;
    word.start = start_time(fields);
    word.end = word.start + fields.tenths(100) - 2.0;
    word.text = text::to_valid_utf8(fields.line());
    return word;
}

std::string without_spaces(std::string_view text)
{
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto from = pos;
        const auto c = text::next_char(text, pos);
        if (!c || !text::is_whitespace(*c)) out.append(text.substr(from, pos - from));
    }
    return out;
}

} // namespace

void one_input(std::string_view input)
{
    Fields fields(input);
    std::vector<Word> words;
    std::string spoken;
    while (!fields.empty()) {
        words.push_back(next_word(fields));
        spoken += without_spaces(words.back().text);
    }

    std::string shown;
    for (const auto& cue : words_to_cues(words)) {
        check(!cue.text.empty() && text::trim(cue.text) == cue.text, "a cue's text is trimmed and not blank");
        check(cue.end_ms >= cue.start_ms, "a cue never ends before it starts");
        shown += without_spaces(cue.text);
    }
    check(shown == spoken, "the cues hold every word once, in order");
}

} // namespace orvanta::fuzz
