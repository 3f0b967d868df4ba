#pragma once

// Languages as the settings name them: the spoken language as a two-letter
// ISO 639-1 code ("ja"), the target as an English name ("English") or a
// code. File names and term lists need the code either way.

#include <optional>
#include <string_view>

namespace orvanta::language {

// Whether `code`, exactly as given, is one of ISO 639-1's two-letter codes.
bool is_code(std::string_view code);

// The code of a language written as its English name, its own name or a
// well-known misspelt code ("German", "日本語", "jp"); any case. A code is
// not a name: see `code_of` for either.
std::optional<std::string_view> code_for(std::string_view name);

// The code of a setting's value, whether a code in any case or a name.
std::optional<std::string_view> code_of(std::string_view code_or_name);

} // namespace orvanta::language
