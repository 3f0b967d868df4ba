#include "core/terms.hpp"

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
    std::vector<Term> found;
    for (const auto& term : terms)
        if (std::ranges::any_of(lines, [&](std::string_view line) { return contains(line, term.source); }))
            found.push_back(term);
    std::ranges::sort(found, {}, &Term::source);
    return found;
}

} // namespace orvanta::terms
