/*
 * Turns the command line into the run of one command. A leading `help` is moved to the end as
 * `--help`, and the parser from command_table fills one shared Arguments. A failed parse exits 0
 * for help or the version; otherwise it exits with the usage status, after printing either its own
 * message for a command group left without a known command or the parser's message. After a good
 * parse, the first parsed command in a fixed order gets its handler.
 */
#include "app.hpp"

#include "command_table.hpp"
#include "commands.hpp"
#include "session.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::cli {

namespace {

// Joins the names from the root down, as "orvanta-cli key" for the key group; the recursion ends
// at the root, which has no parent.
std::string command_path(const CLI::App& command)
{
    const auto* parent = command.get_parent();
    return parent ? command_path(*parent) + " " + command.get_name() : command.get_name();
}

// The innermost command the user named.
const CLI::App& innermost(const CLI::App& app)
{
    const auto given = app.get_subcommands();
    return given.empty() ? app : innermost(*given.front());
}

// A command that takes commands of its own but got none it knows: a message
// that names them, or nothing when the parser's own says it better.
std::optional<std::string> command_missing(const CLI::App& app)
{
    const auto& command = innermost(app);
    // The filter accepts every entry, so this lists each subcommand the command defines, given or
    // not; a command with none is a leaf, and the parser words its errors better.
    const auto choices = command.get_subcommands([](const CLI::App*) { return true; });
    if (choices.empty()) return std::nullopt;
    std::string names;
    for (const auto* choice : choices) names += (names.empty() ? "" : ", ") + choice->get_name();
    const auto left = command.remaining();
    // If the words left over for the key group are ["frob"], "frob" is the first without a dash,
    // and the message reads: Unknown command "frob" for orvanta-cli key. Commands: set, remove.
    const auto word = std::ranges::find_if(left, [](const std::string& w) { return !w.starts_with('-'); });
    if (word != left.end())
        return "Unknown command \"" + *word + "\" for " + command_path(command) + ". Commands: " + names;
    if (!left.empty()) return std::nullopt;
    return command_path(command) + " needs a command: " + names;
}

// `help COMMAND…` is `COMMAND… --help`.
std::vector<std::string> arguments_of(int argc, char** argv)
{
    std::vector<std::string> words(argv, argv + argc);
    // Only a help right after the program name is moved: `help settings set` becomes `settings set
    // --help`.
    if (words.size() > 1 && words[1] == "help") {
        words.erase(words.begin() + 1);
        words.push_back("--help");
    }
    return words;
}

int parse_and_run(int argc, char** argv)
{
    Arguments args;
    const auto table = command_table(args);
    auto& app = *table.app;

    auto words = arguments_of(argc, argv);
    // The pointers lead into `words`, which is not changed again before parse returns, so they
    // stay valid through it.
    std::vector<char*> pointers;
    for (auto& word : words) pointers.push_back(word.data());
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        // Help and the version are a success; every other parse error is a
        // usage error.
        if (e.get_exit_code() == 0) return app.exit(e);
        if (const auto message = command_missing(app)) {
            std::cerr << *message << "\nRun with --help for more information.\n";
            return exit_usage;
        }
        // Prints the parser's message; its code is dropped so that every failed parse exits with
        // the usage status.
        app.exit(e);
        return exit_usage;
    }

    const RunOptions run_options{args.json, args.replace};
    // A child is tested before its parent, as settings_set before settings, because parsing a
    // subcommand marks its parent parsed too.
    if (table.subtitle->parsed()) return cli::subtitle(args.videos, run_options);
    if (table.watch->parsed()) return cli::watch(run_options);
    if (table.check->parsed()) return cli::check(args.json);
    if (table.providers->parsed()) return cli::providers(args.json);
    if (table.settings_set->parsed()) return cli::settings_set(args.name, args.value);
    if (table.settings->parsed()) return cli::settings(args.json);
    if (table.key_set->parsed()) return cli::key_set(args.name);
    if (table.key_remove->parsed()) return cli::key_remove(args.name);
    if (table.terms->parsed()) return cli::terms(args.json);
    if (table.forget->parsed()) return cli::library_forget(args.name);
    if (table.library->parsed()) return cli::library(args.json);
    if (table.folders_add->parsed())
        return cli::folders_add(args.name, args.include_existing, args.product_codes_only);
    if (table.folders_remove->parsed()) return cli::folders_remove(args.name);
    if (table.cache_clear->parsed()) return cli::cache_clear(args.all);
    if (table.cache->parsed()) return cli::cache(args.json);
    // Folders is the one top-level command not tested above, and the root requires a command, so
    // it is what remains.
    return cli::folders(args.json);
}

} // namespace

int run(int argc, char** argv)
{
    // A last guard: whatever escapes is one line on standard error, never
    // an abort with a trace.
    try {
        // Parse errors are handled inside; this catches what the commands themselves throw and
        // exits with the failure status, not the usage one.
        return parse_and_run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "orvanta-cli: " << e.what() << '\n';
        return exit_failed;
    }
}

} // namespace orvanta::cli
