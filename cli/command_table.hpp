#pragma once

// Every command, option and argument of orvanta-cli in one table, which the
// parser, the manual page and the shell completions all read, so that none
// of them can tell of a command the others do not know.

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvanta::cli {

// Where the parser puts what it read.
struct Arguments
{
    std::vector<std::string> videos;
    bool replace = false;
    bool json = false;
    std::string name;  // provider, field, library id or folder
    std::string value; // the value of `settings set`
    bool include_existing = false;
    bool product_codes_only = false;
    bool all = false;
};

struct CommandTable
{
    std::unique_ptr<CLI::App> app;
    CLI::App* subtitle = nullptr;
    CLI::App* watch = nullptr;
    CLI::App* check = nullptr;
    CLI::App* providers = nullptr;
    CLI::App* settings = nullptr;
    CLI::App* settings_set = nullptr;
    CLI::App* key_set = nullptr;
    CLI::App* key_remove = nullptr;
    CLI::App* library = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* folders = nullptr;
    CLI::App* folders_add = nullptr;
    CLI::App* folders_remove = nullptr;
    CLI::App* cache = nullptr;
    CLI::App* cache_clear = nullptr;
    CLI::App* terms = nullptr;
};

// The table, its options bound to `args`, which must outlive it.
CommandTable command_table(Arguments& args);

} // namespace orvanta::cli
