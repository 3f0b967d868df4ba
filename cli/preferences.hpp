#pragma once

// The preferences as `settings` shows and changes them: by their field
// names, each value as text.

#include "facade/core.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::cli {

// The nine fields in their order, "keep_original" as "true" or "false".
std::vector<std::pair<std::string_view, std::string>> preference_fields(const Preferences& preferences);

// Sets one field from text. Provider fields must name a service of the
// catalogue that can do that work, so a typo is caught now rather than by
// the next job. The error says what is wrong and what would do.
std::expected<void, std::string> set_preference(Preferences& preferences, std::string_view field,
                                                std::string_view value,
                                                const std::vector<ProviderInfo>& catalogue);

} // namespace orvanta::cli
