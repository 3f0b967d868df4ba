#pragma once

// What both Gemini clients, the transcriber and the translator, say and
// read on the wire: the same generate-content call, with the same safety
// settings and the same shape of reply.

#include "core/error.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace orvanta::gemini {

// The safety settings that switch Gemini's content filters off: films are
// full of violence and swearing that must still be subtitled.
nlohmann::json safety_off();

// The text of the first candidate of a reply (its parts joined, as a long
// answer may arrive split); no text means the service declined, which is
// an error carrying its own reason.
Result<std::string> answer_text(const nlohmann::json& reply);

} // namespace orvanta::gemini
