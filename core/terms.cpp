#include "core/terms.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace orvanta::terms {

bool contains(std::string_view text, std::string_view part)
{
    if (part.empty()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    return !std::ranges::search(text, part, same).empty();
}

std::vector<Term> occurring(std::span<const Term> terms, std::span<const std::string_view> lines)
{
    // One lowered text searched for each term: a list of thousands of terms
    // is looked for in every chunk.
    std::string text;
    for (const auto line : lines) text.append(text::ascii_lower(line)).push_back('\0');
    std::vector<Term> found;
    for (const auto& term : terms)
        if (!term.source.empty() && text.find(text::ascii_lower(term.source)) != std::string::npos)
            found.push_back(term);
    std::ranges::sort(found, {}, &Term::source);
    return found;
}

} // namespace orvanta::terms
