#pragma once

// The manual page of orvanta-cli, written from its command table so that
// `man orvanta-cli` tells of exactly the commands and options `--help` does.

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace orvanta::cli {

// The page in roff (man(7)), dated `date` (YYYY-MM-DD) for a reproducible build.
std::string manual_page(const CLI::App& app, std::string_view version, std::string_view date);

} // namespace orvanta::cli
