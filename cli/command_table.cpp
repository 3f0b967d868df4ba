/*
 * Builds the parser's tree of commands and binds every option and flag to a field of one
 * Arguments, whose values the handlers later read. Each command's pointer is kept in the returned
 * table so that the caller can ask which one was parsed. Groups that list something when given
 * alone take zero or one subcommand, while the root and the key group require one. Several
 * commands write the same fields, such as name and json, because a run parses only one command
 * path.
 */
#include "command_table.hpp"

#include "preferences.hpp"

#include "rules/texts.hpp"

namespace orvanta::cli {

namespace {

// Adds the same --json flag, bound to the one json field, and returns the command so that the call
// can wrap add_subcommand and be chained, as subtitle's footer is.
CLI::App* json_flag(CLI::App* command, Arguments& args)
{
    command->add_flag("--json", args.json, "Print JSON instead of text");
    return command;
}

// "a, b, … or z": the fields `settings set` takes, from the one table of them.
std::string field_list()
{
    std::vector<std::string> names;
    // Default settings are passed only for the field names, so the help for FIELD names exactly
    // the fields that setting_fields yields.
    for (const auto& [name, _] : setting_fields({})) names.emplace_back(name);
    return rules::listed(names, " or ");
}

} // namespace

CommandTable command_table(Arguments& args)
{
    // The App lives on the heap behind the unique_ptr, so the raw command pointers stored below
    // stay valid when the table is returned.
    CommandTable table{std::make_unique<CLI::App>(
        "Makes subtitle files for videos: extracts the audio with ffmpeg, transcribes it with a "
        "speech-to-text service, translates it when asked, and writes subtitles (SRT, WebVTT or "
        "ASS) next to each video.",
        "orvanta-cli")};
    auto& app = *table.app;
    // One top-level command each run; with none, the caller's missing-command message names the
    // commands there are.
    app.require_subcommand(1);
    // ORVANTA_VERSION is joined by string-literal concatenation, so it must expand to a string
    // literal.
    app.set_version_flag("--version", "orvanta-cli " ORVANTA_VERSION, "Print the version and exit");
    app.footer("Run `orvanta-cli help COMMAND` (or COMMAND --help) for what a command takes.");

    auto* subtitle = table.subtitle = app.add_subcommand(
        "subtitle", "Subtitle videos and wait until each is done. Exit status: 0 all succeeded, 1 any "
                    "failed, 2 usage error, 130 interrupted (the next run resumes).");
    // Several videos may follow; required makes a bare `subtitle` a usage error.
    subtitle->add_option("VIDEO", args.videos, "Video files; other files are skipped")->required();
    subtitle->add_flag("--replace", args.replace, "Overwrite subtitle files that already exist");
    json_flag(subtitle, args)->footer("With --json, one JSON object per line for each event.");

    table.watch = json_flag(
        app.add_subcommand("watch", "Subtitle new videos in the watched folders until interrupted"), args);

    table.check = json_flag(app.add_subcommand("check", "Tell whether a job could start now (exit 0) or what "
                                                        "blocks it and how to fix that (exit 1)"),
                            args);

    table.providers = json_flag(
        app.add_subcommand("providers", "List the services with their key state and default models"), args);

    auto* settings = table.settings = json_flag(app.add_subcommand("settings", "Show the settings"), args);
    // Zero or one subcommand: `settings` alone shows the settings and `settings set` changes one;
    // library, folders and cache follow the same pattern.
    settings->require_subcommand(0, 1);
    auto* settings_set = table.settings_set =
        settings->add_subcommand("set", "Change one setting and print what changed");
    // FIELD shares args.name with the provider, id and path arguments; only one command is parsed,
    // so they never clash.
    settings_set->add_option("FIELD", args.name, field_list())->required();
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
    // Unlike the listing groups, key has nothing to show alone, so one of its two subcommands is
    // required.
    key->require_subcommand(1);
    auto* key_set = table.key_set =
        key->add_subcommand("set", "Store a key read from standard input (never from an "
                                   "argument); a terminal is asked without echo");
    key_set->add_option("PROVIDER", args.name, "Provider id, as `providers` lists them")->required();
    auto* key_remove = table.key_remove = key->add_subcommand("remove", "Remove a stored key");
    key_remove->add_option("PROVIDER", args.name, "Provider id")->required();

    auto* library = table.library =
        json_flag(app.add_subcommand("library", "List the finished subtitles, newest first"), args);
    library->require_subcommand(0, 1);
    auto* forget = table.forget =
        library->add_subcommand("forget", "Remove an entry from the list (the file stays)");
    forget->add_option("ID", args.name, "The entry's id, as `library` lists it")->required();

    auto* folders = table.folders =
        json_flag(app.add_subcommand("folders", "List the watched folders"), args);
    folders->require_subcommand(0, 1);
    auto* folders_add = table.folders_add =
        folders->add_subcommand("add", "Watch a folder, or change how it is watched");
    folders_add->add_option("PATH", args.name, "The folder")->required();
    // Both flags default to false, so running add again without them sets them back to false for a
    // folder already watched.
    folders_add->add_flag("--include-existing", args.include_existing,
                          "Also subtitle the videos already in the folder");
    folders_add->add_flag("--product-codes-only", args.product_codes_only,
                          "Only videos whose file name holds a product code: letters, a dash "
                          "and digits, as in \"ABC-123\"");
    auto* folders_remove = table.folders_remove = folders->add_subcommand("remove", "Stop watching a folder");
    folders_remove->add_option("PATH", args.name, "The folder")->required();

    auto* cache = table.cache =
        json_flag(app.add_subcommand("cache", "List the work folders kept so that stopped or failed "
                                              "videos resume without paying a service again"),
                  args);
    cache->require_subcommand(0, 1);
    auto* cache_clear = table.cache_clear =
        cache->add_subcommand("clear", "Remove the work folders no run will continue from");
    // Without --all, resumable work folders are left in place.
    cache_clear->add_flag("--all", args.all, "Remove every work folder, resumable ones too");

    table.terms = json_flag(
        app.add_subcommand("terms", "Show the names and terms always translated the same way (terms.toml, "
                                    "and a watched folder's .orvanta-terms.toml for its videos), with "
                                    "any problem in those files"),
        args);

    return table;
}

} // namespace orvanta::cli
