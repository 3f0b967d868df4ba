/*
 * Writes bash, zsh and fish completion scripts from a CLI11 command table. The table is first
 * flattened into Command records, one per command, keyed by slash paths that start at "@". Each
 * record is then linked to its direct subcommands, and each script writer emits one case branch or
 * condition per path, giving that command's options, subcommand names and argument kinds. At
 * completion time the generated shell code walks the typed words to find the innermost command and
 * how many of its arguments are given. It then offers options after a dash, subcommands before any
 * argument, and otherwise words or file names by the argument's kind.
 */
#include "completions.hpp"

#include "render.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace orvanta::cli {

namespace {

// What an argument completes to, by the name the command table gives it.
enum class Kind
{
    // argument_list turns each enumerator into a word by its underlying value, so it relies on
    // this order; nothing is the fallback for unknown names and for ID, and it is offered no
    // completions.
    nothing,
    video,
    folder,
    provider,
    setting,
    value,
};

// Keyed by the names CLI11 reports for positionals; PATH completes folders only, and ID maps to
// nothing so that no words are offered for it.
constexpr std::pair<std::string_view, Kind> argument_kinds[] = {
    {"VIDEO", Kind::video},   {"PATH", Kind::folder}, {"PROVIDER", Kind::provider},
    {"FIELD", Kind::setting}, {"VALUE", Kind::value}, {"ID", Kind::nothing},
};

Kind kind_of(std::string_view argument)
{
    // std::ranges::find compares each pair's first member with argument; a name absent from the
    // table yields Kind::nothing, so its argument gets no completions.
    const auto* found =
        std::ranges::find(argument_kinds, argument, &std::pair<std::string_view, Kind>::first);
    return found == std::end(argument_kinds) ? Kind::nothing : found->second;
}

// One command of the table, flattened: a path such as "@/settings/set"
// ("@" is the program itself, so that no path is empty).
struct Command
{
    std::string path;
    std::string description;
    std::vector<std::pair<std::string, std::string>> options; // "--json", what it does
    // Pointers into the vector commands_of returns; a copy of that vector would still point at the
    // original's elements.
    std::vector<const Command*> subcommands;
    // One entry per positional, in the order CLI11 lists the options.
    std::vector<Kind> arguments;
    // Whether the last positional takes more than one item; only that last argument may repeat in
    // the scripts.
    bool last_repeats = false;
};

std::vector<const CLI::App*> children(const CLI::App& app)
{
    // The filter accepts every subcommand, so all of them come back in CLI11's order.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

void flatten(const CLI::App& app, const std::string& path, std::vector<Command>& out)
{
    // The subcommand links are left empty here, because pushing later commands could move the
    // vector's elements; commands_of fills them in once the vector is complete.
    Command command{path, app.get_description(), {}, {}, {}, false};
    for (const auto* option : app.get_options()) {
        // Flags and named options: each short name becomes "-x" and each long name "--xyz", all
        // with the option's one description.
        if (option->nonpositional()) {
            for (const auto& name : option->get_snames())
                command.options.emplace_back("-" + name, option->get_description());
            for (const auto& name : option->get_lnames())
                command.options.emplace_back("--" + name, option->get_description());
        } else {
            command.arguments.push_back(kind_of(option->get_name(true)));
            // Every positional overwrites this, so it ends up describing only the last one.
            command.last_repeats = option->get_items_expected_max() > 1;
        }
    }
    out.push_back(std::move(command));
    // The command is recorded before the recursion into its children, so every parent lands before
    // its descendants.
    for (const auto* child : children(app)) flatten(*child, path + "/" + child->get_name(), out);
}

// Every command, parents before their children, with the links made.
std::vector<Command> commands_of(const CLI::App& app)
{
    std::vector<Command> commands;
    flatten(app, "@", commands);
    // A child is direct when its path extends the parent's by one segment. For "@/settings" (10
    // characters), "@/settings/set" starts with "@/settings/" and has no '/' from index 11 on,
    // while "@/settings/set/x" has one and is skipped.
    for (auto& parent : commands)
        for (const auto& child : commands)
            if (child.path.starts_with(parent.path + "/") &&
                child.path.find('/', parent.path.size() + 1) == std::string::npos)
                parent.subcommands.push_back(&child);
    return commands;
}

std::string name_of(const Command& command)
{
    // For "@", rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    return command.path.substr(command.path.rfind('/') + 1);
}

std::string joined(const std::vector<std::string>& words, std::string_view separator = " ")
{
    std::string out;
    for (const auto& word : words) {
        if (word.empty()) continue; // "not set" is typed as nothing, not offered
        // The separator goes only between non-empty words: {"a", "", "b"} with "|" gives "a|b",
        // and input that is all empty gives "", which callers test to skip fields without fixed
        // values.
        out += (out.empty() ? "" : std::string(separator)) + word;
    }
    return out;
}

std::vector<std::string> option_names(const Command& command)
{
    std::vector<std::string> names;
    for (const auto& [name, _] : command.options) names.push_back(name);
    return names;
}

std::vector<std::string> subcommand_names(const Command& command)
{
    std::vector<std::string> names;
    for (const auto* sub : command.subcommands) names.push_back(name_of(*sub));
    return names;
}

std::vector<std::string> field_names(const CompletionWords& words)
{
    std::vector<std::string> names;
    for (const auto& [field, _] : words.settings) names.push_back(field);
    return names;
}

std::string argument_list(const Command& command)
{
    // Indexed by Kind's underlying value, so this list must follow the enum's order.
    static constexpr std::string_view names[] = {"nothing",  "video",   "folder",
                                                 "provider", "setting", "value"};
    std::vector<std::string> kinds;
    for (const auto kind : command.arguments) kinds.emplace_back(names[static_cast<int>(kind)]);
    // The "..." suffix marks a repeating last argument: a video argument taking several items
    // becomes "video...", which the scripts strip with ${kind%...} and reuse for every later word.
    if (command.last_repeats && !kinds.empty()) kinds.back() += "...";
    return joined(kinds);
}

// The paths a word can extend: "@/settings|@/key|...", as a case pattern.
std::string command_paths(const std::vector<Command>& commands, std::string_view separator)
{
    std::vector<std::string> paths;
    for (const auto& command : commands)
        if (command.path != "@") paths.push_back(command.path);
    return joined(paths, separator);
}

// The walk over the words typed so far, alike in bash and zsh: `cmd` is the
// innermost command named, `n` how many of its arguments are already given.
// `first` is the index of the first word after the program's, `open` what
// opens a case pattern.
std::string walk(const std::vector<Command>& commands, std::string_view first, std::string_view open)
{
    // Words starting with a dash are skipped; any other word descends when "$cmd/word" is a known
    // path and otherwise counts as an argument. Typing `settings set FIELD ` ends with
    // cmd=@/settings/set and n=1. The loop stops before index cword, so the word under the cursor
    // is never counted.
    return "    local cmd=@ n=0 i\n"
           "    for ((i = " +
           std::string(first) +
           "; i < cword; i++)); do\n"
           "        [[ ${words[i]} == -* ]] && continue\n"
           "        case \"$cmd/${words[i]}\" in\n"
           "        " +
           std::string(open) + command_paths(commands, " | ") +
           ") cmd=\"$cmd/${words[i]}\" ;;\n"
           "        " +
           std::string(open) +
           "*) n=$((n + 1)) ;;\n"
           "        esac\n"
           "    done\n";
}

std::string bash_script(const std::vector<Command>& commands, const CompletionWords& words)
{
    // bash-completion's _init_completion fills cur, prev, words and cword; words[0] is the
    // program, so the walk starts at 1.
    std::string s = "# bash completion for orvanta-cli, written by the build from its command table.\n"
                    "_orvanta_cli()\n{\n"
                    "    local cur prev words cword\n"
                    "    _init_completion || return\n\n" +
                    walk(commands, "1", "") +
                    "\n    local options=\"\" commands=\"\" arguments=\"\"\n"
                    "    case $cmd in\n";
    // One case branch per command path, "@" included, holding its options, subcommand names and
    // argument kinds as shell-quoted strings.
    for (const auto& command : commands)
        s += "    " + command.path + ") options=" + shell_quoted(joined(option_names(command))) +
             " commands=" + shell_quoted(joined(subcommand_names(command))) +
             " arguments=" + shell_quoted(argument_list(command)) + " ;;\n";
    // The tests run in this order: a word starting with a dash gets options; a command with
    // subcommands gets their names until an argument is given; otherwise the n-th argument kind is
    // used, or the last kind again if it ends in "...". A value is completed by the previous word,
    // the field name.
    s += "    esac\n\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    if [[ -n $commands && $n -eq 0 ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    local kinds=($arguments) kind=\"\"\n"
         "    if ((n < ${#kinds[@]})); then\n"
         "        kind=${kinds[n]}\n"
         "    elif ((${#kinds[@]})) && [[ ${kinds[-1]} == *... ]]; then\n"
         "        kind=${kinds[-1]}\n"
         "    fi\n"
         "    case ${kind%...} in\n"
         "    video) _filedir '@(" +
         joined(words.video_extensions, "|") +
         ")' ;;\n"
         "    folder) _filedir -d ;;\n"
         "    provider) COMPREPLY=($(compgen -W " +
         shell_quoted(joined(words.providers)) +
         " -- \"$cur\")) ;;\n"
         "    setting) COMPREPLY=($(compgen -W " +
         shell_quoted(joined(field_names(words))) +
         " -- \"$cur\")) ;;\n"
         "    value)\n"
         "        case $prev in\n";
    // Only fields with a fixed list of values get a branch; a field that takes any text matches
    // nothing and no words are offered.
    for (const auto& [field, values] : words.settings)
        if (!joined(values).empty())
            s += "        " + field + ") COMPREPLY=($(compgen -W " + shell_quoted(joined(values)) +
                 " -- \"$cur\")) ;;\n";
    s += "        esac\n"
         "        ;;\n"
         "    esac\n"
         "}\n"
         "complete -F _orvanta_cli orvanta-cli\n";
    return s;
}

// zsh's _describe takes "name:description", with colons in the name escaped.
std::string described(std::string_view name, std::string_view description)
{
    std::string entry;
    // For example, the name "a:b" with the description "x" becomes "a\:b:x" before quoting.
    for (const char c : name) entry += c == ':' ? std::string("\\:") : std::string(1, c);
    return shell_quoted(entry + ":" + std::string(description));
}

std::string zsh_script(const std::vector<Command>& commands, const CompletionWords& words)
{
    // $CURRENT indexes the word under the cursor, and zsh arrays start at 1 with the program at
    // words[1], so the shared walk starts at 2 and stops before CURRENT.
    std::string s = "#compdef orvanta-cli\n"
                    "# zsh completion for orvanta-cli, written by the build from its command table.\n\n"
                    "_orvanta_cli()\n{\n"
                    "    local cword=$CURRENT\n" +
                    walk(commands, "2", "(") +
                    "\n    local -a options commands\n"
                    "    local arguments=\"\"\n"
                    "    case $cmd in\n";
    for (const auto& command : commands) {
        std::string described_options;
        // Options and subcommands go in as name:description pairs for _describe, so zsh shows
        // their descriptions.
        for (const auto& [name, description] : command.options)
            described_options += " " + described(name, description);
        std::string described_commands;
        for (const auto* sub : command.subcommands)
            described_commands += " " + described(name_of(*sub), sub->description);
        s += "    (" + command.path +
             ")\n"
             "        options=(" +
             described_options +
             " )\n"
             "        commands=(" +
             described_commands +
             " )\n"
             "        arguments=" +
             shell_quoted(argument_list(command)) +
             "\n"
             "        ;;\n";
    }
    // ${=arguments} splits the string on spaces, which zsh does not do for a plain expansion. With
    // 1-based arrays, kinds[n + 1] is the n-th argument, counting from 0.
    s += "    esac\n\n"
         "    if [[ ${words[CURRENT]} == -* ]]; then\n"
         "        _describe -t options option options\n"
         "        return\n"
         "    fi\n"
         "    if ((${#commands} && n == 0)); then\n"
         "        _describe -t commands command commands\n"
         "        return\n"
         "    fi\n"
         "    local -a kinds=(${=arguments})\n"
         "    local kind=\"\"\n"
         "    if ((n < ${#kinds})); then\n"
         "        kind=${kinds[n + 1]}\n"
         "    elif ((${#kinds})) && [[ ${kinds[-1]} == *... ]]; then\n"
         "        kind=${kinds[-1]}\n"
         "    fi\n"
         "    case ${kind%...} in\n"
         "    (video) _files -g '*.(#i)(" +
         joined(words.video_extensions, "|") +
         ")' ;;\n"
         "    (folder) _files -/ ;;\n"
         "    (provider) compadd -- " +
         joined(words.providers) +
         " ;;\n"
         "    (setting) compadd -- " +
         joined(field_names(words)) +
         " ;;\n"
         "    (value)\n"
         "        case ${words[CURRENT - 1]} in\n";
    // As in bash, the previous word picks the field, and only fields with fixed values get a
    // branch.
    for (const auto& [field, values] : words.settings)
        if (!joined(values).empty()) s += "        (" + field + ") compadd -- " + joined(values) + " ;;\n";
    s += "        esac\n"
         "        ;;\n"
         "    esac\n"
         "}\n\n"
         "_orvanta_cli \"$@\"\n";
    return s;
}

std::string fish_script(const std::vector<Command>& commands, const CompletionWords& words)
{
    // __orvanta_cli_at repeats the walk over the tokens before the cursor, without the program's,
    // and succeeds when the path matches and, if a count is given, the argument count matches too.
    // __orvanta_cli_after tests the last token. The first complete line's -f turns file names off
    // unless a later rule adds them.
    std::string s = "# fish completion for orvanta-cli, written by the build from its command table.\n\n"
                    "# The innermost command named so far and how many of its arguments are given.\n"
                    "function __orvanta_cli_at --argument-names want_path want_n\n"
                    "    set -l path @\n"
                    "    set -l n 0\n"
                    "    for word in (commandline -opc)[2..-1]\n"
                    "        string match -q -- '-*' $word; and continue\n"
                    "        switch \"$path/$word\"\n"
                    "            case " +
                    command_paths(commands, " ") +
                    "\n"
                    "                set path \"$path/$word\"\n"
                    "            case '*'\n"
                    "                set n (math $n + 1)\n"
                    "        end\n"
                    "    end\n"
                    "    test \"$path\" = \"$want_path\"; and begin; test -z \"$want_n\"; or test \"$n\" = "
                    "\"$want_n\"; end\n"
                    "end\n\n"
                    "function __orvanta_cli_after --argument-names field\n"
                    "    test (commandline -opc)[-1] = \"$field\"\n"
                    "end\n\n"
                    "complete -c orvanta-cli -f\n";
    // Builds the -n condition; without n, the rule applies at any argument count of that command.
    const auto at = [](const Command& command, std::string_view n = "") {
        return " -n " +
               shell_quoted("__orvanta_cli_at " + command.path + (n.empty() ? "" : " " + std::string(n)));
    };
    for (const auto& command : commands) {
        for (const auto& [name, description] : command.options) {
            // Long names lose "--" for -l and short ones lose "-" for -s, so "--json" becomes " -l
            // json".
            const auto flag = name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
            s += "complete -c orvanta-cli" + at(command) + flag + " -d " + shell_quoted(description) + "\n";
        }
        // Subcommands are offered only while no argument has been given, so the count passed is 0.
        for (const auto* sub : command.subcommands)
            s += "complete -c orvanta-cli" + at(command, "0") + " -a " + shell_quoted(name_of(*sub)) +
                 " -d " + shell_quoted(sub->description) + "\n";
        for (std::size_t i = 0; i < command.arguments.size(); ++i) {
            const bool last = i + 1 == command.arguments.size();
            // A repeating last argument gets no count, so it is offered for every later word; the
            // others are offered only at their own position i.
            const auto where = last && command.last_repeats ? at(command) : at(command, std::to_string(i));
            switch (command.arguments[i]) {
            // Writes no rule, and the -f above keeps file names away as well.
            case Kind::nothing:
                break;
            case Kind::video:
            case Kind::folder:
                // fish offers folders on the way to a file; -F lets file names in.
                s += "complete -c orvanta-cli" + where + " -F\n";
                break;
            case Kind::provider:
                s +=
                    "complete -c orvanta-cli" + where + " -a " + shell_quoted(joined(words.providers)) + "\n";
                break;
            case Kind::setting:
                s += "complete -c orvanta-cli" + where + " -a " + shell_quoted(joined(field_names(words))) +
                     "\n";
                break;
            case Kind::value:
                for (const auto& [field, values] : words.settings)
                    if (!joined(values).empty())
                        s += "complete -c orvanta-cli" + where.substr(0, where.size() - 1) +
                             "; and __orvanta_cli_after " + field + "' -a " + shell_quoted(joined(values)) +
                             "\n";
                break;
            }
        }
    }
    return s;
}

} // namespace

std::string completion_script(const CLI::App& app, Shell shell, const CompletionWords& words)
{
    // The table is flattened once per call, and the same records are handed to the chosen writer.
    const auto commands = commands_of(app);
    switch (shell) {
    case Shell::bash:
        return bash_script(commands, words);
    case Shell::zsh:
        return zsh_script(commands, words);
    case Shell::fish:
        return fish_script(commands, words);
    }
    // Reached only by a Shell value outside the three enumerators, for which behaviour is
    // undefined.
    std::unreachable();
}

} // namespace orvanta::cli
