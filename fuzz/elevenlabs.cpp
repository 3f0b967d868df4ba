// An ElevenLabs transcription reply: its words, and its SRT rendering read
// or else its words grouped into cues. The rendering's times are kept as sent; the
// pipeline puts ends before starts right later.

#include "fuzz/harness.hpp"

#include "core/transcribe/elevenlabs.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    const auto reply = json_of(input);
    if (!reply) return;
    if (const auto speech = transcribe::ElevenLabs::speech(*reply)) check_transcribed(*speech, false);
}

} // namespace orvanta::fuzz
