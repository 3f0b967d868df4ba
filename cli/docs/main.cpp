// Writes the command line's manual page or a shell's completion script to
// standard output, from the same command table the program parses with.
// Run by the build; not installed.

#include "command_table.hpp"
#include "manual.hpp"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace orvanta::cli;
    const std::string_view what = argc > 1 ? argv[1] : "";
    Arguments args;
    const auto table = command_table(args);
    if (what == "man" && argc == 4) {
        std::cout << manual_page(*table.app, argv[2], argv[3]);
        return 0;
    }
    std::cerr << "usage: orvanta-cli-docs man VERSION DATE\n";
    return 2;
}
