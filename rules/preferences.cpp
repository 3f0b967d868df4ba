/*
 * Clears the chosen model of whichever service, transcription or translation, differs between
 * before and after, and keeps every other edit as made.
 */
#include "rules/preferences.hpp"

namespace orvanta::rules {

Preferences edited(const Preferences& before, Preferences after)
{
    if (after.transcribe_provider != before.transcribe_provider) after.transcribe_model.clear();
    if (after.translate_provider != before.translate_provider) after.translate_model.clear();
    return after;
}

} // namespace orvanta::rules
