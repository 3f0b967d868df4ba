// A Gemini transcription reply: the model's answer, itself JSON inside the
// reply's text, read as timed phrases.

#include "fuzz/harness.hpp"

#include "core/transcribe/gemini.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    const auto reply = json_of(input);
    if (!reply) return;
    if (const auto cues = transcribe::Gemini::cues(*reply)) check_transcribed({*cues, {}}, true);
}

} // namespace orvanta::fuzz
