#pragma once

// TOML text written by us, for the files users also edit by hand: laid out
// line by line in our own order, each piece quoted and escaped so it reads
// back as it was whatever it holds.

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <toml++/toml.h>

namespace orvanta::toml_text {

// A value as toml++ formats it, which knows the quoting and escaping rules.
// Basic strings only: literal and multi-line forms cannot hold every text (a
// leading line break is dropped on reading, "'''" ends the string).
template <class T>
std::string value(T value)
{
    std::ostringstream out;
    out << toml::toml_formatter{toml::value<T>{std::move(value)}, toml::format_flags::allow_unicode_strings};
    return out.str();
}

// A key bare where TOML allows it, else quoted as a basic string. toml++'s
// own writer leaves some keys bare that cannot be ("a'b"), which then do
// not read back.
inline std::string key(std::string_view name)
{
    const auto bare_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    };
    if (!name.empty() && std::ranges::all_of(name, bare_char)) return std::string(name);
    return value(std::string(name));
}

} // namespace orvanta::toml_text
