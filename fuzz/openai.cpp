// An OpenAI-compatible transcription reply: its segments as cues. Their ends
// are kept as sent; the pipeline puts them right later.

#include "fuzz/harness.hpp"

#include "core/transcribe/openai.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    if (const auto reply = json_of(input))
        check_transcribed({transcribe::OpenAiCompatible::cues(*reply), {}}, false);
}

} // namespace orvanta::fuzz
