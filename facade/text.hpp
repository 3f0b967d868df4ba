#pragma once

// The core's own reading of UTF-8 text, for the front ends: what counts as
// one character, and which bytes are not text at all, is decided once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::utf8 {

// Decodes the character starting at `pos` and moves `pos` past it. A byte
// that starts no valid sequence (a stray continuation, an overlong form, a
// surrogate, a sequence cut short) gives nothing and moves `pos` by one.
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos);

// A–Z in lower case, every other byte as it is, so UTF-8 stays intact: how
// codes and the words of settings ("YES", "High", "HTTPS://") are compared.
std::string ascii_lower(std::string_view text);

} // namespace orvanta::utf8
