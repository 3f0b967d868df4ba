/*
 * Checks the generated manual page and bash completion script against the CLI11 command table. The
 * page must name every subcommand path found by walking the app's tree, along with several options
 * and the standard sections. The completion script is sourced into a real bash after the
 * bash-completion framework, and each typed prefix must produce exactly the expected offers.
 */
#include "cli/command_table.hpp"
#include "cli/completions.hpp"
#include "cli/manual.hpp"

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvanta::cli {
namespace {

// Walks the subcommand tree depth first, prefixing each name with its parent's path. A root
// holding settings, which holds set, yields "<root> settings" and then "<root> settings set".
std::vector<std::string> command_paths(const CLI::App& app, const std::string& path = "orvanta-cli")
{
    std::vector<std::string> paths;
    // The filter accepts every subcommand the app lists, so nothing is left out of the walk.
    for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        paths.push_back(path + " " + sub->get_name());
        // Recursing with paths.back() as the prefix, before moving to the next sibling, keeps each
        // parent's path just ahead of its children's paths.
        for (auto& inner : command_paths(*sub, paths.back())) paths.push_back(std::move(inner));
    }
    return paths;
}

// Splits on whitespace and sorts the words, so comparisons ignore the order and spacing bash
// prints. An empty or all-blank text gives an empty list.
std::vector<std::string> sorted_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    std::ranges::sort(words);
    return words;
}

// Escapes each hyphen the way roff text writes it, so "a-b" becomes "a\-b". This matches how the
// page spells command names.
std::string roff(std::string text)
{
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(ManualPage, TellsOfEveryCommandWithItsOptionsAndTheExitStatuses)
{
    Arguments args;
    const auto table = command_table(args);
    // Fixed version and date strings make the .TH header line exact to compare.
    const auto page = manual_page(*table.app, "1.2.3", "2026-12-13");
    EXPECT_TRUE(page.starts_with(".TH ORVANTA\\-CLI 1 \"2026-12-13\" \"orvanta\\-cli 1.2.3\""))
        << page.substr(0, 80);
    // Every command path must appear in bold between \fB and \fR, with its hyphens escaped.
    for (const auto& path : command_paths(*table.app))
        EXPECT_NE(page.find("\\fB" + roff(path) + "\\fR"), std::string::npos) << path;
    for (const char* option :
         {"\\-\\-replace", "\\-\\-include\\-existing", "\\-\\-product\\-codes\\-only", "\\-\\-all"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", ".SH SEE ALSO"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // Roff reads a line starting with an apostrophe as a control line, as it does a leading dot.
    // The loop therefore checks the first character after every newline.
    for (std::size_t at = 0; (at = page.find('\n', at)) != std::string::npos; ++at)
        EXPECT_NE(page.substr(at + 1, 1), "'") << "a line taken for a request: " << page.substr(at + 1, 40);
}

// The bash script at a prompt, as bash-completion runs it: what it offers
// after the words typed so far.
TEST(Completion, BashOffersCommandsOptionsAndValuesWhereTheyGo)
{
    // The test sources this framework file before the script, so it is skipped rather than failed
    // where the file is missing.
    const std::filesystem::path framework = "/usr/share/bash-completion/bash_completion";
    if (!std::filesystem::exists(framework)) GTEST_SKIP() << "bash-completion is not installed";
    Arguments args;
    const auto table = command_table(args);
    // Provider names, video extensions and per-setting values are handed to the script. A setting
    // given an empty list gets no value offered, as the language case expects.
    const CompletionWords words{
        {"elevenlabs", "xai"}, {"mp4", "mkv"}, {{"layout", {"readable", "classic"}}, {"language", {}}}};
    test::TempDir dir;
    std::ofstream(dir / "script") << completion_script(*table.app, Shell::bash, words);
    std::filesystem::create_directory(dir / "videos");
    // b.MKV shows that extensions match regardless of case, and notes.txt must not be offered at
    // all.
    for (const char* name : {"a.mp4", "b.MKV", "notes.txt"}) std::ofstream(dir / "videos" / name);

    const std::pair<std::string, std::string> cases[] = {
        {"orvanta-cli se", "settings"},
        {"orvanta-cli settings ''", "set"},
        {"orvanta-cli settings set ''", "layout language"},
        {"orvanta-cli settings set layout ''", "readable classic"},
        {"orvanta-cli settings set language ''", ""},
        {"orvanta-cli key set ''", "elevenlabs xai"},
        {"orvanta-cli key set xai ''", ""},
        {"orvanta-cli subtitle --r", "--replace"},
        {"orvanta-cli subtitle videos/a.mp4 videos/", "videos/a.mp4 videos/b.MKV"},
        {"orvanta-cli folders add vid", "videos"},
        {"orvanta-cli cache clear --", "--all --help"},
    };
    for (const auto& [line, offered] : cases) {
        // Sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as bash would at a prompt, with
        // the cursor at the end of the last word. It then calls the script's function and prints
        // COMPREPLY.
        const auto program = "cd " + dir.path().string() + " && source " + framework.string() +
                             " && source ./script && COMP_WORDS=(" + line +
                             ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && COMP_LINE=\"${COMP_WORDS[*]}\""
                             " && COMP_POINT=${#COMP_LINE} && _orvanta_cli && echo ${COMPREPLY[*]}";
        const auto outcome = test::run({"bash", "-c", program}, {});
        ASSERT_EQ(outcome.status, 0) << line << ": " << outcome.err;
        // Compared as sorted words, since the order of offers is not fixed.
        EXPECT_EQ(sorted_words(outcome.out), sorted_words(offered)) << line;
    }
}

} // namespace
} // namespace orvanta::cli
