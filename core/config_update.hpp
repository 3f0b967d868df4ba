#pragma once

// Saving into the user's own config.toml: only the values that changed are
// rewritten, line by line, so comments, unknown keys and the user's layout
// stay. Each step refuses what it cannot do safely, and the file is then
// written whole instead (config.cpp).

#include "core/config.hpp"
#include "core/config_write.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::config_file {

// The old file with only what differs from `want` changed, or nothing when
// that cannot be done safely. The result must load to exactly `want`, which
// catches whatever layout the line edits did not foresee.
std::optional<std::string> updated(std::string_view old_text, const Layout& layout, const Config& want);

} // namespace orvanta::config_file
