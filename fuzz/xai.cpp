// An xAI transcription reply: its timed words, and the cues grouped from them.

#include "fuzz/harness.hpp"

#include "core/transcribe/xai.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    if (const auto reply = json_of(input)) check_transcribed(transcribe::Xai::speech(*reply), true);
}

} // namespace orvanta::fuzz
