#pragma once

// Reading config.toml: its text parsed, then each section's keys read into
// the settings, with the first key of the wrong type reported by its dotted
// name.

#include "core/config.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <vector>

namespace orvanta::config_file {

// The document, or what keeps it from parsing and where.
std::expected<toml::table, std::string> parse_document(std::string_view text);

// The document's values, or a description of what is wrong with them.
std::expected<Config, std::string> read_config(const toml::table& root);

// The values a file's text holds, or what is wrong with it.
std::expected<Config, std::string> from_toml(std::string_view text);

// The keys no setting reads, of a document that reads without a problem
// (so every known table has its type): "transcribe.provder", "watch[1].pth",
// or a table's name for a table of its own.
std::vector<std::string> unknown_in(const toml::table& root);

} // namespace orvanta::config_file
