#pragma once

// UTF-8 text helpers shared by every module: lengths are counted in Unicode
// scalar values and trimming removes Unicode white space, never bytes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::text {

// Decodes the scalar value starting at `pos` and advances `pos` past it.
// Invalid or truncated sequences yield nullopt and advance by one byte.
std::optional<char32_t> next_char(std::string_view s, std::size_t& pos);

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD, so the result is always valid UTF-8.
std::string to_valid_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t char_count(std::string_view s);

// The first `n` characters of `s` (all of it when shorter).
std::string_view first_chars(std::string_view s, std::size_t n);

bool is_whitespace(char32_t c);

// CJK symbols and punctuation, kana, the unified ideographs and the
// full-width forms: text written without spaces between words. Hangul is
// not among them: Korean spaces its words.
bool is_cjk(std::optional<char32_t> c);

std::string_view trim(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// An environment variable's value when it is set and valid UTF-8; a value
// that is not text counts as unset.
std::optional<std::string> env_value(const char* name);

// Words as a sentence lists them: "a", "a and b", "a, b and c", with
// `last_joint` (" and ", " or ") before the last.
std::string listed(const std::vector<std::string>& words, std::string_view last_joint = " and ");

// A path as UTF-8 text for messages and records: invalid bytes become U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace orvanta::text
