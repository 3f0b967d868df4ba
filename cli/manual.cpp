/*
 * Builds the orvanta-cli manual page in roff from the CLI11 command tree, so the page lists the
 * same commands and options the parser accepts. manual_page writes the header, name, synopsis and
 * description, then walks every subcommand through describe. describe recurses into nested
 * commands and prints each one's usage, options and own footer. Fixed tables for exit status,
 * environment and files follow as .TP sections. Every piece of text taken from the tree or the
 * tables passes through escaped, so descriptions cannot be read as roff requests or have their
 * backslashes and dashes mangled.
 */
#include "manual.hpp"

#include <span>
#include <utility>
#include <vector>

namespace orvanta::cli {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Each table is a list of name and text pairs that section prints as one .TP entry per pair, in
// the order written here.
constexpr Entry exit_statuses[] = {
    {"0", "Success: every job succeeded, or the command did what it was asked."},
    {"1", "A job failed, a check found a problem, or the command could not do what it was asked."},
    {"2", "Usage error: an unknown command, a missing argument, a value that is not allowed."},
    {"130", "Interrupted by Ctrl+C (SIGINT); the running job stopped and the next run continues from its "
            "finished steps."},
    {"143", "Stopped by SIGTERM, as a service manager stops it; the running job's finished steps are kept."},
};

// Several names may share one entry, as the API key variables do; the name column is printed in
// bold exactly as written.
constexpr Entry environment[] = {
    {"ORVANTA_HOME", "Base of the configuration, data and cache directories ($ORVANTA_HOME/config, /data and "
                     "/cache); an absolute path; empty is ignored."},
    {"ORVANTA_SECRET_STORE", "\"file\" or \"keyring\" overrides the key_store setting for one run."},
    {"ELEVENLABS_API_KEY, XAI_API_KEY, GEMINI_API_KEY, OPENAI_API_KEY, DEEPSEEK_API_KEY, OPENROUTER_API_KEY, "
     "OLLAMA_API_KEY, ORVANTA_CUSTOM_API_KEY",
     "A provider's API key, used before a stored one."},
    {"ORVANTA_<ID>_BASE_URL", "Replaces a provider's API address (ORVANTA_OPENAI_BASE_URL, ...)."},
    {"ORVANTA_FFMPEG_DIR", "A directory searched for ffmpeg and ffprobe before PATH."},
    {"ORVANTA_WATCH_RETRY_SECS", "Seconds watch waits before it first tries again a job that failed for a "
                                 "passing reason (default 60; the pause then doubles)."},
    {"ORVANTA_TIMING", "1 prints the time each step took to standard error."},
    {"XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME",
     "Where the three directories go when ORVANTA_HOME is unset."},
};

// Paths are shown in their default locations; the paragraph written after the FILES section
// explains that the directories follow the XDG variables.
constexpr Entry files[] = {
    {"~/.config/orvanta/config.toml", "The settings."},
    {"~/.config/orvanta/terms.toml",
     "Names and terms always translated the same way, one \"Source term\" = "
     "\"Translation\" per line; a [ja-en] table holds those of one language pair."},
    {".orvanta-terms.toml",
     "The same in a folder, for the videos in it and below it (up to the watched folder "
     "that holds them); a nearer folder's file wins over a farther one's and over "
     "terms.toml."},
    {"~/.config/orvanta/credentials.toml", "API keys, when key_store is file (mode 0600)."},
    {"~/.local/share/orvanta/library.json", "The list of finished subtitles."},
    {"~/.local/share/orvanta/subtitles/", "Subtitles that could not be written next to their video."},
    {"~/.cache/orvanta/jobs/", "Work folders, from which a stopped or failed video resumes."},
};

// Text as roff shows it: backslashes escaped, and no line taken for a
// request because it starts with a dot or a quote.
std::string escaped(std::string_view text)
{
    // Builds a new string rather than editing in place, since the escapes make the output longer
    // than the input.
    std::string out;
    for (const char c : text) {
        // A backslash becomes \e, roff's printable backslash, and a hyphen becomes \-, so option
        // names such as --json keep plain minus signs.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // After each newline a \& zero-width mark is added, so the next line of the text can never
        // begin with a dot or quote that roff would take as a request.
        if (c == '\n') out += "\\&";
    }
    // The first line has no newline before it, so it gets the same \& prefix here when it starts
    // with a dot or an apostrophe.
    return (out.starts_with('.') || out.starts_with('\'')) ? "\\&" + out : out;
}

// Switches to bold, prints the escaped text and returns to roman with \fR, so the font never leaks
// into the text that follows; italic does the same with \fI.
std::string bold(std::string_view text)
{
    return "\\fB" + escaped(text) + "\\fR";
}

std::string italic(std::string_view text)
{
    return "\\fI" + escaped(text) + "\\fR";
}

// The help flag, matched by its long name, is left out of usage lines and option lists.
bool is_help(const CLI::Option& option)
{
    return option.check_lname("help");
}

// "--json", "-x, --long", or the placeholder of a positional argument.
std::string option_name(const CLI::Option& option)
{
    // Positional arguments show their placeholder in italics, with an ellipsis when the argument
    // takes more than one item.
    if (!option.nonpositional()) {
        const auto repeated = option.get_items_expected_max() > 1 ? "..." : "";
        return italic(option.get_name(true)) + repeated;
    }
    // Flags list short names before long ones, each in bold and joined by commas, giving "-x,
    // --long".
    std::string names;
    for (const auto& name : option.get_snames()) names += (names.empty() ? "" : ", ") + bold("-" + name);
    for (const auto& name : option.get_lnames()) names += (names.empty() ? "" : ", ") + bold("--" + name);
    return names;
}

// Keeps the order CLI11 returns the options in, so usage lines and option lists agree with each
// other.
std::vector<const CLI::Option*> shown_options(const CLI::App& command)
{
    std::vector<const CLI::Option*> shown;
    for (const auto* option : command.get_options())
        if (!is_help(*option)) shown.push_back(option);
    return shown;
}

// Builds a synopsis line: the bold command path, each option bare if required and bracketed
// otherwise, then [COMMAND] when the command has subcommands.
std::string usage(const CLI::App& command, std::string_view path)
{
    std::string line = bold(path);
    for (const auto* option : shown_options(command)) {
        const auto name = option_name(*option);
        line += " " + (option->get_required() ? name : "[" + name + "]");
    }
    // The predicate accepts every subcommand, so having any subcommand at all adds the [COMMAND]
    // placeholder.
    if (!command.get_subcommands([](const CLI::App*) { return true; }).empty())
        line += " [" + italic("COMMAND") + "]";
    return line;
}

// Appends one command as a .TP entry (usage line, then description), its options indented between
// .RS and .RE, its own footer, then each subcommand recursively with the path extended, e.g. from
// "NAME settings" to "NAME settings set".
void describe(std::string& page, const CLI::App& command, const std::string& path)
{
    page += ".TP\n" + usage(command, path) + "\n" + escaped(command.get_description()) + "\n";
    const auto options = shown_options(command);
    // The indented block is written only when options remain after the help flag is dropped, so a
    // command without options gets no empty .RS/.RE pair.
    if (!options.empty()) {
        page += ".RS\n";
        for (const auto* option : options)
            page += ".TP\n" + option_name(*option) + "\n" + escaped(option->get_description()) + "\n";
        page += ".RE\n";
    }
    // A command inherits its parent's footer; only its own is worth a line.
    const auto footer = command.get_footer();
    // get_parent is used directly because describe is only reached for subcommands, from
    // manual_page or from its own recursion, and those have a parent.
    if (!footer.empty() && footer != command.get_parent()->get_footer())
        page += ".IP\n" + escaped(footer) + "\n";
    for (const auto* sub : command.get_subcommands([](const CLI::App*) { return true; }))
        describe(page, *sub, path + " " + sub->get_name());
}

// Writes a titled section with one .TP entry per pair: the name in bold on the tag line and the
// escaped text beneath it.
void section(std::string& page, std::string_view title, std::span<const Entry> entries)
{
    page += ".SH " + std::string(title) + "\n";
    for (const auto& [name, text] : entries) page += ".TP\n" + bold(name) + "\n" + escaped(text) + "\n";
}

} // namespace

// Sections come in the usual man order: header, NAME, SYNOPSIS, DESCRIPTION, COMMANDS, the three
// table sections, then SEE ALSO; the whole page is returned as one string.
std::string manual_page(const CLI::App& app, std::string_view version, std::string_view date)
{
    const auto& name = app.get_name();
    // The .TH line carries the title, section 1, the given date, and the name plus version; the
    // date and version are inserted inside double quotes as given, without escaping.
    std::string page = ".TH ORVANTA\\-CLI 1 \"" + std::string(date) + "\" \"" + escaped(name) + " " +
                       std::string(version) + "\" \"User Commands\"\n";
    // The \- between the name and its summary is the separator man and apropos expect on a NAME
    // line.
    page += ".SH NAME\n" + escaped(name) + " \\- make subtitle files for videos\n";
    // .br breaks the line between the three synopsis forms without starting a new paragraph.
    page += ".SH SYNOPSIS\n" + bold(name) + " " + italic("COMMAND") + " [" + italic("OPTIONS") + "] [" +
            italic("ARGUMENTS") + "]\n.br\n" + bold(name) + " " + bold("help") + " " + italic("COMMAND") +
            "\n.br\n" + bold(name) + " " + bold("--version") + "\n";
    page += ".SH DESCRIPTION\n" + escaped(app.get_description()) + "\n";
    page +=
        ".PP\nIt uses the settings, API keys, library and work folders of the desktop app, orvanta(1), so a "
        "job stopped in one resumes in the other.\n";
    page += ".SH COMMANDS\n";
    // Each top-level command's path starts from the program name, and describe extends it as it
    // descends.
    for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; }))
        describe(page, *command, name + " " + command->get_name());
    section(page, "EXIT STATUS", exit_statuses);
    section(page, "ENVIRONMENT", environment);
    section(page, "FILES", files);
    // This paragraph follows the FILES entries, qualifying the default paths listed there.
    page += ".PP\nThe directories follow $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_CACHE_HOME when they are "
            "set.\n";
    page += ".SH SEE ALSO\n" + bold("orvanta") + "(1)\n";
    return page;
}

} // namespace orvanta::cli
