#pragma once

// The spoken language setting is a code, as the transcription services take
// it: two letters of ISO 639-1, "ja" or "de", never a name.

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::cli {

// Whether `code`, in lower case, is one of ISO 639-1's two-letter codes.
bool is_language_code(std::string_view code);

// The code of a language written as its English name or a well-known
// misspelt code ("German", "japanese", "jp"), for a hint; any case.
std::optional<std::string_view> language_code_for(std::string_view name);

// A–Z in lower case, every other byte as it is: how codes and the words of
// settings ("YES", "High", "HTTPS://") are compared.
std::string ascii_lower(std::string_view text);

} // namespace orvanta::cli
