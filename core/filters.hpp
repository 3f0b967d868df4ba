#pragma once

// Recognises catalogue product codes (ABC-123, FC2-PPV-1234567, ...) in
// video file names, so a watched folder can take only such releases.

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The code found in `file_name` (a name without directories, extension
// included), exactly as written there; nullopt when it carries none.
// Safe to call from any thread.
std::optional<std::string> jav_code(std::string_view file_name);

} // namespace orvanta
