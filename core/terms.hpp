#pragma once

// The user's list of terms: names and words that must be translated the
// same way throughout a film, kept in terms.toml and in a watched folder's
// .orvanta-terms.toml.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::terms {

struct Term
{
    std::string source;
    std::string translation;

    bool operator==(const Term&) const = default;
};

// The terms whose source occurs in any of `lines` (ASCII letters in any
// case), ordered by source, so the same lines always send the same terms.
std::vector<Term> occurring(std::span<const Term> terms, std::span<const std::string_view> lines);

// Whether `text` holds `part`, ASCII letters in any case.
bool contains(std::string_view text, std::string_view part);

} // namespace orvanta::terms
