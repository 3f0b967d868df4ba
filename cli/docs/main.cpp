// Writes the command line's manual page or a shell's completion script to
// standard output, from the same command table the program parses with.
// Run by the build; not installed.

#include "command_table.hpp"
#include "completions.hpp"
#include "manual.hpp"
#include "preferences.hpp"

#include <iostream>
#include <string_view>

namespace {

using namespace orvanta;
using namespace orvanta::cli;

CompletionWords completion_words()
{
    CompletionWords words;
    const auto catalogue = Core::catalogue();
    for (const auto& provider : catalogue) words.providers.push_back(provider.id);
    words.video_extensions = Core::video_extensions();
    words.settings = setting_choices(catalogue);
    return words;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view what = argc > 1 ? argv[1] : "";
    Arguments args;
    const auto table = command_table(args);
    if (what == "man" && argc == 4) {
        std::cout << manual_page(*table.app, argv[2], argv[3]);
        return 0;
    }
    constexpr std::pair<std::string_view, Shell> shells[] = {
        {"bash", Shell::bash}, {"zsh", Shell::zsh}, {"fish", Shell::fish}};
    for (const auto& [name, shell] : shells)
        if (what == name && argc == 2) {
            std::cout << completion_script(*table.app, shell, completion_words());
            return 0;
        }
    std::cerr << "usage: orvanta-cli-docs man VERSION DATE | bash | zsh | fish\n";
    return 2;
}
