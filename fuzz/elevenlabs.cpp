// An ElevenLabs transcription reply: its words grouped into cues.

#include "fuzz/harness.hpp"

#include "core/transcribe/elevenlabs.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    const auto reply = json_of(input);
    if (!reply) return;
    if (const auto cues = transcribe::ElevenLabs::cues(*reply)) check_transcribed(*cues, true);
}

} // namespace orvanta::fuzz
