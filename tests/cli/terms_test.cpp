// `orvanta-cli terms` and what `check` says of term files: their problems
// are warnings, never a reason work cannot start.

#include "cli_fixture.hpp"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Adds the global term file's path to the CLI fixture, which supplies home, videos, cli and
// write_file.
class TermsCli : public CliTest
{
  protected:
    // The global term file sits under the test's home directory, so each test starts without one;
    // the first listing below depends on that.
    fs::path terms_file() const { return home / "config" / "terms.toml"; }
};

TEST_F(TermsCli, ShowsTheListItsFilesAndProblems)
{
    // Before any term file exists, the listing still exits 0 and explains how to write one. The
    // language pair shown before any setting changes is ja-en.
    const auto missing = cli({"terms"});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.out,
              "Global file: " + terms_file().string() +
                  " (not there yet: write one \"Source term\" = \"Translation\" per line, or press "
                  "Edit terms… in the app's settings for a commented example)\n"
                  "Language pair: ja-en (each file's [ja-en] table applies and wins over its top "
                  "level)\n\nNo terms.\n");

    const auto folder = videos / "anime";
    fs::create_directories(folder);
    ASSERT_EQ(cli({"folders", "add", folder.string()}).status, 0);
    // With German as the target, the pair becomes ja-de, so the [ja-de] table overrides the top
    // level (Shinjuku becomes Bahnhof Shinjuku) and the [ja-en] table plays no part.
    ASSERT_EQ(cli({"settings", "set", "target_language", "German"}).status, 0);
    write_file(terms_file(), "\"Shinjuku\" = \"Shinjuku\"\n[ja-de]\n\"先輩\" = \"Senpai\"\n"
                             "\"Shinjuku\" = \"Bahnhof Shinjuku\"\n[ja-en]\n\"先輩\" = \"senpai\"\n");
    write_file(folder / ".orvanta-terms.toml", "\"ナオミ\" = \"Naomi\"\n\"\" = \"nothing\"\n");
    const auto shown = cli({"terms"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Only the global file's merged terms are listed, and its top-level Shinjuku is replaced by
    // the ja-de one, giving 2. The folder file's single term is counted but not listed.
    EXPECT_EQ(shown.out, "Global file: " + terms_file().string() + " (2 terms)\n" +
                             "Folder file: " + (folder / ".orvanta-terms.toml").string() +
                             " (1 term, for the videos in that folder and below, over the global file)\n"
                             "Language pair: ja-de (each file's [ja-de] table applies and wins over its top "
                             "level)\n\n"
                             "Shinjuku  →  Bahnhof Shinjuku\n"
                             "先輩      →  Senpai\n\n"
                             "Problems:\n  " +
                             (folder / ".orvanta-terms.toml").string() +
                             " line 2: a blank term is skipped\n");

    // The JSON form holds the same facts: each file with its path, existence and term count, the
    // listed terms in the same order, and problems as plain strings.
    const auto json = cli({"terms", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(
        Json::parse(json.out),
        Json({
            {"language_pair", "ja-de"},
            {"global_file", {{"path", terms_file()}, {"exists", true}, {"terms", 2}}},
            {"folder_files", {{{"path", folder / ".orvanta-terms.toml"}, {"exists", true}, {"terms", 1}}}},
            {"terms",
             {{{"source", "Shinjuku"}, {"translation", "Bahnhof Shinjuku"}},
              {{"source", "先輩"}, {"translation", "Senpai"}}}},
            {"problems", {(folder / ".orvanta-terms.toml").string() + " line 2: a blank term is skipped"}},
        }));
}

TEST_F(TermsCli, CheckWarnsOfTermProblemsAndStaysReady)
{
    // Keys for two services are set so that check can report ready; the oversized term must then
    // show only as a warning.
    env.set("ELEVENLABS_API_KEY", "sk-el").set("XAI_API_KEY", "sk-xai");
    write_file(terms_file(), "\"Megabyte\" = \"" + std::string(1 << 20, 'x') + "\"\n\"Osaka\" = \"Osaka\"\n");
    // The message quotes only a shortened start of the refused value, followed by an ellipsis, and
    // gives the full byte count with thousands separators.
    const auto refused = terms_file().string() + " line 1: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\" is "
                                                 "refused: it is 1,048,576 bytes long";

    const auto text = cli({"check"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Ready.\n");
    EXPECT_TRUE(text.err.starts_with("Warning: " + refused)) << text.err.substr(0, 300);
    // Staying under 500 bytes proves the megabyte value is cut short in the warning rather than
    // echoed.
    EXPECT_LT(text.err.size(), 500u) << "the term itself is not repeated";

    // The JSON form agrees with the text form: ready is true and the refused line is the single
    // warning.
    const auto json = Json::parse(cli({"check", "--json"}).out);
    EXPECT_EQ(json["ready"], true);
    ASSERT_EQ(json["warnings"].size(), 1u);
    EXPECT_TRUE(json["warnings"][0].get<std::string>().starts_with(refused)) << json["warnings"][0];
}

} // namespace
} // namespace orvanta::test
