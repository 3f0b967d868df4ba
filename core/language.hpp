#pragma once

// Languages as the settings name them: the spoken language as a two-letter
// ISO 639-1 code ("ja"), the target as an English name ("English") or a
// code. File names and term lists need the code either way, and so does
// comparing the language a speech service heard with the one set.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::language {

// Whether `code`, exactly as given, is one of ISO 639-1's two-letter codes.
bool is_code(std::string_view code);

// The code of a language written as its English name, its own name, a
// three-letter ISO 639-2 code or a well-known misspelt code ("German",
// "日本語", "jpn", "jp"); any case. A two-letter code is not a name: see
// `code_of` for either.
std::optional<std::string_view> code_for(std::string_view name);

// The code of a setting's value, whether a code in any case or a name.
std::optional<std::string_view> code_of(std::string_view code_or_name);

// The code of a language as a speech service reports it: anything
// `code_of` reads, or a tag with a region or script after it ("en-US",
// "zh_Hant"). Nothing when it names no language known here.
std::optional<std::string_view> code_of_heard(std::string_view reported);

// A language known by name: its two-letter code and its English name.
struct Named
{
    std::string_view code;
    std::string_view name;
};

// Every language known by name, in the table's order (the most subtitled
// first), for a front end to offer as choices.
std::vector<Named> named();

// The English name of a two-letter code ("ja" gives "Japanese"), as it is
// written in a sentence; the code itself when no name is known for it.
std::string english_name(std::string_view code);

} // namespace orvanta::language
