// Reading the user's term files: which file wins, what is skipped and told,
// and that nothing about them is ever more than a problem to report.

#include "core/terms.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvanta::terms {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Watches only dir/videos, with Japanese speech and an English target, and uses a video two
// folders below the watched one so files at three depths can apply.
class TermFiles : public ::testing::Test
{
  protected:
    test::TempDir dir;
    Paths paths = Paths::under(dir / "home");
    Config config = watching(dir / "videos");
    fs::path video = dir / "videos/show/season 1/ep1.mkv";

    static Config watching(const fs::path& folder)
    {
        Config config;
        config.transcribe.language = "ja";
        config.translate.target_language = "English";
        config.watch.push_back({.path = folder});
        return config;
    }

    fs::path global() const { return paths.terms_file(); }
    // Takes a folder relative to the temporary folder and names the term file inside it.
    fs::path folder_file(const fs::path& folder) const { return dir / folder / folder_file_name; }

    // Finds a term by exact source text, giving nullopt when the list lacks it.
    std::optional<std::string> translation_of(const TermList& list, std::string_view source) const
    {
        const auto it = std::ranges::find(list.terms, source, &Term::source);
        return it == list.terms.end() ? std::nullopt : std::optional(it->translation);
    }
};

// The result shows the precedence: a nearer folder file beats the watched folder's, any folder
// file beats the global one, and within a file the table for the pair (ja-en here) beats the top
// level, while other pairs' tables are ignored. "tokyo" replaces the global "Tokyo", so sources
// match regardless of case and the winning spelling is kept.
TEST_F(TermFiles, NearerFilesWinThenFolderOverGlobalThenPairTableOverTopLevel)
{
    write_file(global(), R"toml(
"Tokyo" = "Tokyo (global)"
"Osaka" = "Osaka (global)"
"Kyoto" = "Kyoto (global top)"
[ja-en]
"Kyoto" = "Kyoto (global ja-en)"
"Nara" = "Nara (global ja-en)"
[ja-de]
"Kobe" = "Kobe (global ja-de)"
)toml");
    write_file(folder_file("videos"), R"toml(
"tokyo" = "Tokyo (watched folder)"
"Nara" = "Nara (watched folder)"
"Sapporo" = "Sapporo (watched folder)"
"Nagoya" = "Nagoya (watched folder)"
)toml");
    write_file(folder_file("videos/show"), R"toml(
"Sapporo" = "Sapporo (show)"
[ja-en]
"Nagoya" = "Nagoya (show ja-en)"
)toml");
    // Above the watched folder: never read.
    write_file(dir / folder_file_name, "\"Osaka\" = \"Osaka (above)\"\n");

    const auto list = in_force(paths, config, video);
    EXPECT_EQ(list.terms, (std::vector<Term>{
                              {"Kyoto", "Kyoto (global ja-en)"},
                              {"Nagoya", "Nagoya (show ja-en)"},
                              {"Nara", "Nara (watched folder)"},
                              {"Osaka", "Osaka (global)"},
                              {"Sapporo", "Sapporo (show)"},
                              {"tokyo", "Tokyo (watched folder)"},
                          }));
    // taken counts each file's entries that survive into the list: the global file keeps Kyoto
    // from [ja-en] and Osaka, the watched folder Nara and tokyo, the show folder Sapporo and
    // Nagoya.
    EXPECT_EQ(list.files, (std::vector<FileRead>{
                              {global(), 2}, {folder_file("videos"), 2}, {folder_file("videos/show"), 2}}));
    EXPECT_EQ(list.problems, std::vector<std::string>{});
}

TEST_F(TermFiles, PairIsNamedByCodesWhateverTheSettingsSay)
{
    write_file(global(), R"toml(
"Kyoto" = "top"
[ja-en]
"Kyoto" = "ja-en"
[ja-de]
"Kyoto" = "ja-de"
[ko-en]
"Kyoto" = "ko-en"
)toml");
    // Settings are read as codes after trimming and lowering case, and names in English or in
    // their own language map to the same code; with no table for the pair, as for French or
    // Klingon, the top level applies and nothing is reported.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ja", "English", "ja-en"}, {"ja", "en", "ja-en"},      {"JA", " english ", "ja-en"},
        {"ja", "German", "ja-de"},  {"ja", "Deutsch", "ja-de"}, {"ko", "English", "ko-en"},
        {"ja", "French", "top"},    {"ja", "Klingon", "top"},
    };
    for (const auto& [spoken, target, want] : cases) {
        config.transcribe.language = spoken;
        config.translate.target_language = target;
        const auto list = in_force(paths, config);
        EXPECT_EQ(translation_of(list, "Kyoto"), want) << spoken << " → " << target;
        EXPECT_EQ(list.problems, std::vector<std::string>{}) << spoken << " → " << target;
    }
}

// A video outside every watched folder gets its own folder's file only: the parent's is not read,
// and with no global file the list names just that one file.
TEST_F(TermFiles, OutsideWatchedFoldersOnlyTheVideosOwnFolderCounts)
{
    write_file(folder_file("elsewhere"), "\"Osaka\" = \"parent\"\n");
    write_file(folder_file("elsewhere/clips"), "\"Kyoto\" = \"own\"\n");
    const auto list = in_force(paths, config, dir / "elsewhere/clips/a.mp4");
    EXPECT_EQ(list.terms, (std::vector<Term>{{"Kyoto", "own"}}));
    EXPECT_EQ(list.files, (std::vector<FileRead>{{folder_file("elsewhere/clips"), 1}}));
}

// Each bad entry costs itself alone; the good line beside it stays.
TEST_F(TermFiles, EntriesThatCannotBeTermsAreSkippedAndTold)
{
    // The limit is longest_term_bytes; the expected message puts one more at 1,001 bytes and shows
    // an over-long text cut to its first 40 characters and an ellipsis.
    const std::string long_term(longest_term_bytes + 1, 'x');
    const std::string longest(longest_term_bytes, 'y');
    // A table that is not a pair skips its terms with one problem, and a dotted table such as
    // [ja-en.names] reads as an entry "names" in [ja-en] whose value is not a string.
    const std::pair<std::string, std::string> cases[] = {
        {"\"Kyoto\" = 1", "line 2: the translation of \"Kyoto\" is not a string; it is skipped"},
        {"\"Kyoto\" = [\"a\"]", "line 2: the translation of \"Kyoto\" is not a string"},
        {"\" \" = \"x\"", "line 2: a blank term is skipped"},
        {"\"Kyoto\" = \"  \"", "line 2: \"Kyoto\" has a blank translation; it is skipped"},
        {"\"" + long_term + "\" = \"x\"",
         "line 2: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\" is refused: it is "
         "1,001 bytes long"},
        {"\"Kyoto\" = \"" + long_term + "\"",
         "line 2: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\" is refused"},
        {"[ja_en]\n\"Kyoto\" = \"x\"",
         "line 2: the table [ja_en] names no language pair (such as [ja-en]); its "
         "terms are skipped"},
        {"[ja-en.names]\n\"Kyoto\" = \"x\"", "line 2: the translation of \"names\" is not a string"},
    };
    for (const auto& [entry, problem] : cases) {
        write_file(global(), "\"Good\" = \"good\"\n" + entry + "\n");
        const auto list = in_force(paths, config);
        EXPECT_EQ(list.terms, (std::vector<Term>{{"Good", "good"}})) << entry.substr(0, 40);
        ASSERT_EQ(list.problems.size(), 1u) << entry.substr(0, 40);
        EXPECT_EQ(list.problems[0].rfind(global().string() + " " + problem, 0), 0u) << list.problems[0];
    }

    // The limit itself is allowed, and blanks around a term are not part of it.
    write_file(global(), "\"" + longest + "\" = \" " + longest + " \"\n");
    // The translation has a space on each side yet still fits, since trimming comes before the
    // length check.
    EXPECT_EQ(in_force(paths, config).terms, (std::vector<Term>{{longest, longest}}));
}

// A duplicate key, an unterminated string and a byte that is not UTF-8 each make the whole folder
// file unusable, while the global term still applies and the one problem ends with the skip
// notice.
TEST_F(TermFiles, AFileThatCannotBeUsedCostsOnlyItsOwnTerms)
{
    write_file(global(), "\"Kyoto\" = \"global\"\n");
    const std::pair<std::string, std::string> cases[] = {
        {"\"Osaka\" = \"a\"\n\"Osaka\" = \"b\"\n", " is not valid TOML: "},
        {"\"Osaka\" = \"unterminated\n", " is not valid TOML: "},
        {"\"Osaka\" = \"\xff\"\n", " is not valid TOML: "},
    };
    for (const auto& [text, problem] : cases) {
        write_file(folder_file("videos/show"), text);
        const auto list = in_force(paths, config, video);
        EXPECT_EQ(list.terms, (std::vector<Term>{{"Kyoto", "global"}})) << text;
        ASSERT_EQ(list.problems.size(), 1u) << text;
        EXPECT_EQ(list.problems[0].rfind(folder_file("videos/show").string() + problem, 0), 0u)
            << list.problems[0];
        EXPECT_TRUE(list.problems[0].ends_with("; its terms are skipped")) << list.problems[0];
    }

    fs::remove(folder_file("videos/show"));
    // A directory where the file is expected cannot be read; the system's reason appears in
    // parentheses.
    fs::create_directories(folder_file("videos/show"));
    const auto list = in_force(paths, config, video);
    EXPECT_EQ(list.terms, (std::vector<Term>{{"Kyoto", "global"}}));
    EXPECT_EQ(list.problems,
              std::vector<std::string>{folder_file("videos/show").string() +
                                       " cannot be read (Is a directory); its terms are skipped"});

    // Missing files are no problem at all.
    fs::remove_all(dir / "home");
    // With the home folder gone there is no global file and no problem about it, yet the
    // unreadable folder entry is still listed with zero taken and its problem kept.
    EXPECT_EQ(in_force(paths, config, video),
              (TermList{{}, {{folder_file("videos/show"), 0}}, list.problems}));
}

// A long list merges in one look-up per entry; the nearer file still wins.
TEST_F(TermFiles, TenThousandEntriesInEachFile)
{
    // Global holds terms 0 to 9999 and the folder file 5000 to 14999, so the union is 15,000; the
    // folder wins the 5,000 shared ones, leaving the global file, listed first, 5,000 taken and
    // the folder 10,000.
    std::string global_text, folder_text;
    for (int i = 0; i < 10'000; ++i) {
        global_text += "\"term " + std::to_string(i) + "\" = \"global\"\n";
        folder_text += "\"term " + std::to_string(i + 5'000) + "\" = \"folder\"\n";
    }
    write_file(global(), global_text);
    write_file(folder_file("videos/show/season 1"), folder_text);
    const auto list = in_force(paths, config, video);
    EXPECT_EQ(list.terms.size(), 15'000u);
    EXPECT_EQ(translation_of(list, "term 4999"), "global");
    EXPECT_EQ(translation_of(list, "term 5000"), "folder");
    EXPECT_EQ(list.files.front().taken, 5'000u);
    EXPECT_EQ(list.files.back().taken, 10'000u);
}

// Only watched folders that hold a term file give a list, so the empty one yields none; the bad
// entry "Osaka" = 2 is a problem in its own list while the good term stays.
TEST_F(TermFiles, WatchedFoldersOwnFilesAreReadEachOnItsOwn)
{
    config.watch.push_back({.path = dir / "films"});
    config.watch.push_back({.path = dir / "empty"});
    write_file(folder_file("videos"), "\"Kyoto\" = \"videos\"\n\"Osaka\" = 2\n");
    write_file(folder_file("films"), "\"Kyoto\" = \"films\"\n");
    const auto lists = watched_folder_lists(config);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].terms, (std::vector<Term>{{"Kyoto", "videos"}}));
    EXPECT_EQ(lists[0].problems.size(), 1u);
    EXPECT_EQ(lists[1].files, (std::vector<FileRead>{{folder_file("films"), 1}}));
}

// create_global_file returns true only when it wrote the file; the example has a [ja-en] table but
// no live entries, so reading it takes zero terms. A second call returns false and leaves the
// user's text untouched.
TEST_F(TermFiles, GlobalFileIsCreatedWithAnExampleOnlyWhenMissing)
{
    ASSERT_EQ(create_global_file(paths), true);
    const auto example = test::read_file(global());
    EXPECT_NE(example.find("[ja-en]"), std::string::npos) << example;
    EXPECT_EQ(in_force(paths, config), (TermList{{}, {{global(), 0}}, {}})) << "the example is all comments";

    write_file(global(), "\"Kyoto\" = \"mine\"\n");
    EXPECT_EQ(create_global_file(paths), false);
    EXPECT_EQ(test::read_file(global()), "\"Kyoto\" = \"mine\"\n");
}

} // namespace
} // namespace orvanta::terms
