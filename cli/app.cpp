#include "app.hpp"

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

CLI::App* json_flag(CLI::App* command, Arguments& args)
{
    command->add_flag("--json", args.json, "Print JSON instead of text");
    return command;
}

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
    const auto choices = command.get_subcommands([](const CLI::App*) { return true; });
    if (choices.empty()) return std::nullopt;
    std::string names;
    for (const auto* choice : choices) names += (names.empty() ? "" : ", ") + choice->get_name();
    const auto left = command.remaining();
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
    if (words.size() > 1 && words[1] == "help") {
        words.erase(words.begin() + 1);
        words.push_back("--help");
    }
    return words;
}

int parse_and_run(int argc, char** argv)
{
    CLI::App app{"Makes subtitle files for videos: extracts the audio with ffmpeg, transcribes it with a "
                 "speech-to-text service, translates it when asked, and writes subtitles (SRT, WebVTT or "
                 "ASS) next to each video.",
                 "orvanta-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "orvanta-cli " ORVANTA_VERSION, "Print the version and exit");
    app.footer("Run `orvanta-cli help COMMAND` (or COMMAND --help) for what a command takes.");
    Arguments args;

    auto* subtitle = app.add_subcommand(
        "subtitle", "Subtitle videos and wait until each is done. Exit status: 0 all succeeded, 1 any "
                    "failed, 2 usage error, 130 interrupted (the next run resumes).");
    subtitle->add_option("VIDEO", args.videos, "Video files; other files are skipped")->required();
    subtitle->add_flag("--replace", args.replace, "Overwrite subtitle files that already exist");
    json_flag(subtitle, args)->footer("With --json, one JSON object per line for each event.");

    auto* watch = json_flag(
        app.add_subcommand("watch", "Subtitle new videos in the watched folders until interrupted"), args);

    auto* check = json_flag(app.add_subcommand("check", "Tell whether a job could start now (exit 0) or what "
                                                        "blocks it and how to fix that (exit 1)"),
                            args);

    auto* providers = json_flag(
        app.add_subcommand("providers", "List the services with their key state and default models"), args);

    auto* settings = json_flag(app.add_subcommand("settings", "Show the settings"), args);
    settings->require_subcommand(0, 1);
    auto* settings_set = settings->add_subcommand("set", "Change one setting and print what changed");
    settings_set
        ->add_option(
            "FIELD", args.name,
            "transcribe_provider, transcribe_model, language, "
            "translate_provider, translate_model, target_language, "
            "fallback_provider, custom_url, keep_original, layout, formats, language_in_name, bilingual, "
            "concurrency or reasoning_effort")
        ->required();
    settings_set
        ->add_option(
            "VALUE", args.value,
            "The new value. language is the spoken language's two-letter code (ja, en, de); "
            "target_language a name (English). \"none\" as translate_provider turns translation "
            "off; a new provider clears its model. custom_url is an http(s) address, concurrency a "
            "number from 1, reasoning_effort low, medium, high or \"\", layout readable (two lines "
            "timed to be read) or classic (one line, as earlier versions made), formats a list of srt, vtt "
            "and ass (\"srt,vtt\"; the first is the main file), language_in_name and bilingual true or "
            "false.")
        ->required();

    auto* key = app.add_subcommand("key", "Store or remove a service's API key");
    key->require_subcommand(1);
    auto* key_set = key->add_subcommand("set", "Store a key read from standard input (never from an "
                                               "argument); a terminal is asked without echo");
    key_set->add_option("PROVIDER", args.name, "Provider id, as `providers` lists them")->required();
    auto* key_remove = key->add_subcommand("remove", "Remove a stored key");
    key_remove->add_option("PROVIDER", args.name, "Provider id")->required();

    auto* library =
        json_flag(app.add_subcommand("library", "List the finished subtitles, newest first"), args);
    library->require_subcommand(0, 1);
    auto* forget = library->add_subcommand("forget", "Remove an entry from the list (the file stays)");
    forget->add_option("ID", args.name, "The entry's id, as `library` lists it")->required();

    auto* folders = json_flag(app.add_subcommand("folders", "List the watched folders"), args);
    folders->require_subcommand(0, 1);
    auto* folders_add = folders->add_subcommand("add", "Watch a folder, or change how it is watched");
    folders_add->add_option("PATH", args.name, "The folder")->required();
    folders_add->add_flag("--include-existing", args.include_existing,
                          "Also subtitle the videos already in the folder");
    folders_add->add_flag("--product-codes-only", args.product_codes_only,
                          "Only videos whose file name holds a product code");
    auto* folders_remove = folders->add_subcommand("remove", "Stop watching a folder");
    folders_remove->add_option("PATH", args.name, "The folder")->required();

    auto* cache =
        json_flag(app.add_subcommand("cache", "List the work folders kept so that stopped or failed "
                                              "videos resume without paying a service again"),
                  args);
    cache->require_subcommand(0, 1);
    auto* cache_clear = cache->add_subcommand("clear", "Remove the work folders no run will continue from");
    cache_clear->add_flag("--all", args.all, "Remove every work folder, resumable ones too");

    auto words = arguments_of(argc, argv);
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
        app.exit(e);
        return exit_usage;
    }

    const RunOptions run_options{args.json, args.replace};
    if (subtitle->parsed()) return cli::subtitle(args.videos, run_options);
    if (watch->parsed()) return cli::watch(run_options);
    if (check->parsed()) return cli::check(args.json);
    if (providers->parsed()) return cli::providers(args.json);
    if (settings_set->parsed()) return cli::settings_set(args.name, args.value);
    if (settings->parsed()) return cli::settings(args.json);
    if (key_set->parsed()) return cli::key_set(args.name);
    if (key_remove->parsed()) return cli::key_remove(args.name);
    if (forget->parsed()) return cli::library_forget(args.name);
    if (library->parsed()) return cli::library(args.json);
    if (folders_add->parsed())
        return cli::folders_add(args.name, args.include_existing, args.product_codes_only);
    if (folders_remove->parsed()) return cli::folders_remove(args.name);
    if (cache_clear->parsed()) return cli::cache_clear(args.all);
    if (cache->parsed()) return cli::cache(args.json);
    return cli::folders(args.json);
}

} // namespace

int run(int argc, char** argv)
{
    // A last guard: whatever escapes is one line on standard error, never
    // an abort with a trace.
    try {
        return parse_and_run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "orvanta-cli: " << e.what() << '\n';
        return exit_failed;
    }
}

} // namespace orvanta::cli
