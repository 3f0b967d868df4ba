#pragma once

// Tab completion scripts for bash, zsh and fish, written from the command
// table so that they offer exactly the commands and options the program has.

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

namespace orvanta::cli {

enum class Shell
{
    bash,
    zsh,
    fish,
};

// What the arguments complete to, besides file names.
struct CompletionWords
{
    std::vector<std::string> providers;        // `key set` and `key remove`
    std::vector<std::string> video_extensions; // `subtitle`, without the dot
    // `settings set`: each field with the values it takes (empty: any text).
    std::vector<std::pair<std::string, std::vector<std::string>>> settings;
};

std::string completion_script(const CLI::App& app, Shell shell, const CompletionWords& words);

} // namespace orvanta::cli
