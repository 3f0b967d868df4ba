#pragma once

// What follows from a change of the preferences, whichever front end makes
// it: the settings window's pickers and `orvanta-cli settings set`.

#include <facade/core.hpp>

namespace orvanta::rules {

// The preferences after an edit from `before` to `after`: a newly chosen
// transcription or translation service starts from its usual model, so the
// model chosen for the service it replaces, which would mean nothing to the
// new one, is cleared.
Preferences edited(const Preferences& before, Preferences after);

} // namespace orvanta::rules
