/*
 * Tests loading, validating and saving Config through a TOML file in a temporary directory.
 * Loading is checked for defaults on a missing file or missing keys, for typed error messages
 * prefixed with the file path, for I/O errors, and for reporting unknown keys. Saving is checked
 * in three cases: a fresh file in a fixed order; line-by-line edits that keep comments, unknown
 * keys and spacing in an existing file; and a whole rewrite, with the old file kept beside it,
 * when the file cannot be edited line by line. The tests also check that save refuses values TOML
 * cannot hold, and that with_blanks_filled fills only blank language settings.
 */
#include "core/config.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class ConfigFile : public testing::Test
{
  protected:
    // Writes the text as the config file before loading, so each case starts from exactly those
    // bytes.
    Result<Config> load_text(std::string_view text)
    {
        test::write_file(file, text);
        return Config::load(paths);
    }

    TempDir dir;
    // Paths::under roots every path in the temporary directory; config_file() lies inside the
    // paths.config directory.
    Paths paths = Paths::under(dir.path());
    fs::path file = paths.config_file();
};

// Every key set away from its default, with strings TOML must escape.
Config full_config()
{
    Config c;
    // Positional fields follow the key order save() writes: provider, model, base_url, language,
    // original_audio.
    c.transcribe = {"gemini", "gemini-2.5-flash", "http://127.0.0.1:1/v1", "en", true};
    // Fields in order: provider, model, base_url, target_language, fallback, prompt_file,
    // concurrency, reasoning_effort.
    c.translate = {"custom",
                   "m \"quoted\" \\ back",
                   "http://localhost:8080/",
                   "Deutsch\nzwei Zeilen\tund Tab",
                   "openai",
                   fs::path("/home/ü ser/prompt 'x'.txt"),
                   0,
                   "high"};
    // Fields in order: keep_original, layout, formats, language_in_name, bilingual.
    c.output = {true, CueLayout::Classic, {"vtt", "ass", "odd \"one\""}, true, true};
    // Each entry is path, recursive, backfill, jav_only, added_at.
    c.watch = {
        {"/mnt/videos", false, true, true, 1'700'000'000},
        {"/home/u/日本語 \"dir\"\\", true, false, false, 0},
    };
    return c;
}

TEST_F(ConfigFile, MissingFileGivesTheDefaultsAndCreatesNothing)
{
    const auto config = Config::load(paths);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->transcribe.provider, "elevenlabs");
    EXPECT_EQ(config->transcribe.language, "ja");
    EXPECT_EQ(config->translate.provider, "xai");
    EXPECT_EQ(config->translate.target_language, "English");
    EXPECT_EQ(config->translate.concurrency, 8u);
    EXPECT_EQ(config->translate.reasoning_effort, "low");
    EXPECT_EQ(config->translate.prompt_file, std::nullopt);
    EXPECT_FALSE(config->output.keep_original);
    EXPECT_EQ(config->output.layout, CueLayout::Readable);
    EXPECT_TRUE(config->watch.empty());
    // Loading must not create the config directory when there is nothing to load.
    EXPECT_FALSE(fs::exists(paths.config));
}

TEST_F(ConfigFile, UnknownKeysAreNamedTableByTable)
{
    // Unknown keys are named by dotted path. Unknown tables and sub-tables are named as tables,
    // and array entries are named by index, as in watch[1].pth. The order of results is not fixed,
    // hence the sort below.
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"", {}},
        {"[transcribe]\nprovider = \"xai\"\n[output]\nkeep_original = true\n", {}},
        {"colour = 1\n[transcribe]\nprovder = \"xai\"\nlanguage = \"en\"\n[transcribe.extra]\na = 1\n",
         {"colour", "transcribe.extra", "transcribe.provder"}},
        {"[translate]\nconcurency = 2\n[output]\nkeep = true\n[misc]\n",
         {"misc", "output.keep", "translate.concurency"}},
        {"[[watch]]\npath = \"/a\"\n[[watch]]\npath = \"/b\"\npth = \"/c\"\n", {"watch[1].pth"}},
    };
    for (const auto& [text, want] : cases) {
        test::write_file(file, text);
        auto unknown = Config::unknown_keys(paths);
        ASSERT_TRUE(unknown) << text;
        std::ranges::sort(*unknown);
        EXPECT_EQ(*unknown, want) << text;
    }
    // The file mixes an unknown key with a wrongly typed known one, so loading fails and
    // unknown_keys fails with it.
    test::write_file(file, "[transcribe]\nprovder = 1\nmodel = 2\n");
    EXPECT_FALSE(Config::unknown_keys(paths)) << "a file that does not load fails as the load does";
    fs::remove(file);
    // A missing file gives an empty list, not an error.
    EXPECT_EQ(Config::unknown_keys(paths), std::vector<std::string>{});
}

TEST_F(ConfigFile, MissingKeysTakeTheirSectionDefaults)
{
    struct Case
    {
        std::string_view text;
        std::function<void(Config&)> expect; // applied to the defaults
    };
    // Each case applies only its differences to the defaults. A watch entry with only a path gets
    // recursive=true and false or zero elsewhere. Blank languages load as their defaults, while "
    // en " and an empty provider are kept as written. Concurrency 0 is accepted, and unknown keys
    // do not affect the loaded values.
    const Case cases[] = {
        {"", [](Config&) {}},
        {"[transcribe]\nprovider = \"gemini\"\n", [](Config& c) { c.transcribe.provider = "gemini"; }},
        {"[[watch]]\npath = \"/v\"\n",
         [](Config& c) {
             c.watch = {{"/v", true, false, false, 0}};
         }},
        {"watch = []\n", [](Config&) {}},
        {"watch = [{path = \"/v\", recursive = false}]\n",
         [](Config& c) {
             c.watch = {{"/v", false, false, false, 0}};
         }},
        {"[translate]\nconcurrency = 0\nprompt_file = \"/p.txt\"\n",
         [](Config& c) {
             c.translate.concurrency = 0;
             c.translate.prompt_file = "/p.txt";
         }},
        {"[transcribe]\nlanguage = \"   \"\n[translate]\ntarget_language = \"\"\n", [](Config&) {}},
        {"[transcribe]\nlanguage = \" en \"\nprovider = \"\"\n",
         [](Config& c) {
             c.transcribe.language = " en ";
             c.transcribe.provider = "";
         }},
        {"top = 1\n[transcribe]\nextra = \"x\"\n[elsewhere]\na = 1\n[[watch]]\npath = \"/v\"\nmystery = "
         "true\n",
         [](Config& c) {
             c.watch = {{"/v", true, false, false, 0}};
         }},
    };
    for (const auto& [text, expect] : cases) {
        Config want;
        expect(want);
        const auto config = load_text(text);
        ASSERT_TRUE(config) << text << ": " << config.error().display();
        EXPECT_EQ(*config, want) << text;
    }
}

TEST_F(ConfigFile, InvalidDocumentsFailNamingTheProblemAndStayUntouched)
{
    // A type mismatch names its dotted key; floats and negative numbers are refused where a
    // non-negative integer is needed, and a watch entry without a path is refused.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[transcribe]\nlanguage = 5\n", "transcribe.language: expected a string"},
        {"[translate]\nconcurrency = -1\n", "translate.concurrency: expected a non-negative integer"},
        {"[translate]\nconcurrency = 8.0\n", "translate.concurrency: expected a non-negative integer"},
        {"[translate]\nprompt_file = true\n", "translate.prompt_file: expected a string"},
        {"[output]\nkeep_original = 1\n", "output.keep_original: expected a boolean"},
        {"[output]\nlayout = \"compact\"\n",
         "output.layout: expected \"readable\" or \"classic\", not \"compact\""},
        {"[output]\nlayout = 2\n", "output.layout: expected a string"},
        {"[output]\nformats = \"srt\"\n", "output.formats: expected a list of strings"},
        {"[output]\nformats = [\"srt\", 1]\n", "output.formats: expected a list of strings"},
        {"[[watch]]\npath = \"/v\"\nrecursive = \"yes\"\n", "watch[0].recursive: expected a boolean"},
        {"[[watch]]\npath = \"/v\"\nadded_at = -5\n", "watch[0].added_at: expected a non-negative integer"},
        {"[[watch]]\npath = 5\n", "watch[0].path: expected a string"},
        {"[[watch]]\npath = \"/a\"\n[[watch]]\nrecursive = false\n", "watch[1]: missing field `path`"},
        {"transcribe = 5\n", "transcribe: expected a table"},
        {"watch = 3\n", "watch: expected an array of tables"},
        {"watch = [1]\n", "watch[0]: expected a table"},
    };
    const std::string prefix = path_text(file) + " is not valid: ";
    for (auto [text, problem] : cases) {
        const auto config = load_text(text);
        ASSERT_FALSE(config) << text;
        EXPECT_TRUE(config.error().is<Error::Config>()) << text;
        EXPECT_EQ(config.error().display(), prefix + std::string(problem));
        // A failed load must leave the file byte for byte as it was.
        EXPECT_EQ(test::read_file(file), text);
    }
}

TEST_F(ConfigFile, SyntaxErrorsCarryTheParsersTextAndPosition)
{
    // These come from the TOML parser itself: a duplicate key, a missing value and an integer too
    // big for 64 bits. The message keeps the parser's text and ends with a position in
    // parentheses.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[transcribe]\nprovider = \"a\"\nprovider = \"b\"\n", "cannot redefine existing string 'provider'"},
        {"[transcribe]\nprovider = \n", "(line 2, column "},
        {"[translate]\nconcurrency = 99999999999999999999\n", "not representable in 64 bits"},
    };
    const std::string prefix = path_text(file) + " is not valid: ";
    for (auto [text, part] : cases) {
        const auto config = load_text(text);
        ASSERT_FALSE(config) << text;
        const auto message = config.error().display();
        EXPECT_TRUE(config.error().is<Error::Config>()) << message;
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_NE(message.find(part), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(")")) << message;
    }
}

TEST_F(ConfigFile, UndecodableFileOrDirectoryIsAnIoError)
{
    // Returns the code of an Io error, or an empty code when loading succeeded or failed in
    // another way, so a wrong error kind compares unequal.
    const auto io_code = [&] {
        const auto config = Config::load(paths);
        EXPECT_FALSE(config);
        const auto* io = config ? nullptr : config.error().as<Error::Io>();
        return io ? io->code : std::error_code();
    };
    // A byte that is not valid UTF-8 inside a string makes decoding fail.
    test::write_file(file, "[transcribe]\nmodel = \"\xff\"\n");
    EXPECT_EQ(io_code(), std::errc::illegal_byte_sequence);

    fs::remove(file);
    // A directory where the file belongs must give is_a_directory, not a parse error.
    fs::create_directories(file);
    EXPECT_EQ(io_code(), std::errc::is_a_directory);
}

TEST_F(ConfigFile, UnreadableFileIsAnIoError)
{
    // Removing permissions does not stop root from reading, so the test cannot fail the way it
    // means to.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    test::write_file(file, "");
    fs::permissions(file, fs::perms::none);
    const auto config = Config::load(paths);
    ASSERT_FALSE(config);
    ASSERT_TRUE(config.error().is<Error::Io>());
    EXPECT_EQ(config.error().as<Error::Io>()->code, std::errc::permission_denied);
}

TEST(WithBlanksFilled, FillsOnlyBlankLanguages)
{
    // Whitespace counts as blank, including the ideographic space and the no-break space.
    // Non-blank values are kept untrimmed.
    const std::pair<std::string_view, std::string_view> languages[] = {
        {"", "ja"}, {" \t", "ja"}, {"\u3000\u00a0", "ja"}, {" en ", " en "}, {"fr", "fr"}};
    for (auto [in, out] : languages) {
        Config config;
        config.transcribe.language = in;
        EXPECT_EQ(Config::with_blanks_filled(config).transcribe.language, out) << in;
    }
    // The blank target language becomes "English", while the blank provider and model stay blank,
    // since only languages are filled.
    Config config;
    config.translate.target_language = "\n ";
    config.transcribe.provider = "";
    config.translate.model = "  ";
    Config want = config;
    want.translate.target_language = "English";
    EXPECT_EQ(Config::with_blanks_filled(config), want);
}

TEST_F(ConfigFile, WritesAMissingFileWithTablesAndKeysInTheirFixedOrder)
{
    // With no file present, every table is written in a fixed order. The empty watch list is a
    // top-level `watch = []` placed before the first header, since after a header TOML would put
    // it inside that table. A prompt_file of nullopt is left out.
    ASSERT_TRUE(Config{}.save(paths));
    EXPECT_EQ(test::read_file(file), R"(watch = []

[transcribe]
provider = "elevenlabs"
model = ""
base_url = ""
language = "ja"
original_audio = false

[translate]
provider = "xai"
model = ""
base_url = ""
target_language = "English"
fallback = ""
concurrency = 8
reasoning_effort = "low"

[output]
keep_original = false
layout = "readable"
formats = ["srt"]
language_in_name = false
bilingual = false

[keys]
store = "keyring"
)");

    fs::remove(file);
    // Strings are written as escaped basic strings with non-ASCII kept raw, and watch entries
    // become [[watch]] tables at the end.
    ASSERT_TRUE(full_config().save(paths));
    EXPECT_EQ(test::read_file(file), R"([transcribe]
provider = "gemini"
model = "gemini-2.5-flash"
base_url = "http://127.0.0.1:1/v1"
language = "en"
original_audio = true

[translate]
provider = "custom"
model = "m \"quoted\" \\ back"
base_url = "http://localhost:8080/"
target_language = "Deutsch\nzwei Zeilen\tund Tab"
fallback = "openai"
prompt_file = "/home/ü ser/prompt 'x'.txt"
concurrency = 0
reasoning_effort = "high"

[output]
keep_original = true
layout = "classic"
formats = ["vtt", "ass", "odd \"one\""]
language_in_name = true
bilingual = true

[keys]
store = "keyring"

[[watch]]
path = "/mnt/videos"
recursive = false
backfill = true
jav_only = true
added_at = 1700000000

[[watch]]
path = "/home/u/日本語 \"dir\"\\"
recursive = true
backfill = false
jav_only = false
added_at = 0
)");
}

TEST_F(ConfigFile, LoadSaveLoadKeepsEveryValue)
{
    auto config = full_config();
    // Quotes of both kinds, comment and bracket characters, control bytes, a line separator and an
    // emoji test that escaping survives the round trip.
    config.transcribe.model = "'''\"\"\" # [x] \x01\x7f\u2028 😀";
    config.translate.concurrency = std::numeric_limits<std::int64_t>::max();
    config.watch[0].added_at = std::numeric_limits<std::int64_t>::max();
    config.watch[1].path = "C:\\dir\\";
    // Two save/load cycles show that saving a loaded config reproduces it, not just the original
    // values.
    ASSERT_TRUE(config.save(paths));
    const auto first = Config::load(paths);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, config);
    ASSERT_TRUE(first->save(paths));
    const auto second = Config::load(paths);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, config);
}

TEST_F(ConfigFile, EachLayoutRoundTripsThroughANewFileAndOverTheOther)
{
    // The second layout of each order is saved over a file holding the first, so both a fresh
    // write and an in-place edit are checked.
    for (const auto& order : {std::array{CueLayout::Readable, CueLayout::Classic},
                              std::array{CueLayout::Classic, CueLayout::Readable}}) {
        fs::remove(file);
        for (const auto layout : order) {
            Config config;
            config.output.layout = layout;
            ASSERT_TRUE(config.save(paths));
            EXPECT_EQ(Config::load(paths), config) << layout_name(layout);
        }
    }
}

// A file as a person leaves it: comments, unknown keys and tables, odd
// spacing, and text in a multi-line string that looks like a key and a header.
constexpr std::string_view hand_edited = R"(# Orvanta settings, edited by hand
top_level = "mine"

[transcribe]   # speech
  provider="elevenlabs"    # the default
model   =   'scribe_v1'
mystery = [1, 2]

# translation
[translate]
provider = "xai"
prompt_file = "/p.txt"  # long prompt
notes = """
provider = "fake"
[output]
"""

[[watch]]
path = "/a"
flavour = "x"

[other]
x = 1
)";

using Edits = std::vector<std::pair<std::string_view, std::string_view>>;

// Replaces only the first occurrence of each fragment; a fragment not found fails the test instead
// of leaving the text silently unchanged.
std::string edited(std::string text, const Edits& edits)
{
    for (auto [from, to] : edits) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(ConfigFile, SaveChangesOnlyWhatDiffersFromTheFile)
{
    struct Case
    {
        std::string_view old;
        std::function<void(Config&)> change;
        Edits edits; // applied to `old`, they give the file expected after the save
    };
    // A changed value is replaced in place, keeping its spacing and comment, and a literal string
    // is rewritten as an escaped basic string. New keys go after the table's last line, in save
    // order, so a key lands after a multi-line string rather than inside it. A missing table is
    // appended after a blank line. A removed key's whole line goes, comment included. Watch
    // changes rewrite the entries in full, dropping unknown keys such as flavour. Inline watch
    // arrays become [[watch]] tables at the end. A missing final newline is added, and CRLF
    // endings are kept.
    const Case cases[] = {
        // Nothing differs: a blank language is its default, which the file lacks.
        {hand_edited, [](Config& c) { c.transcribe.language = " "; }, {}},
        {hand_edited,
         [](Config& c) { c.transcribe.provider = "gemini"; },
         {{"  provider=\"elevenlabs\"    # the", "  provider=\"gemini\"    # the"}}},
        {hand_edited,
         [](Config& c) { c.transcribe.model = "x \"y\""; },
         {{"model   =   'scribe_v1'", "model   =   \"x \\\"y\\\"\""}}},
        {hand_edited,
         [](Config& c) {
             c.transcribe.original_audio = true;
             c.transcribe.base_url = "http://127.0.0.1:9/";
         },
         {{"[1, 2]\n", "[1, 2]\nbase_url = \"http://127.0.0.1:9/\"\noriginal_audio = true\n"}}},
        {hand_edited, [](Config& c) { c.translate.provider = "openai"; }, {{"\"xai\"", "\"openai\""}}},
        {hand_edited,
         [](Config& c) { c.translate.prompt_file.reset(); },
         {{"prompt_file = \"/p.txt\"  # long prompt\n", ""}}},
        {hand_edited,
         [](Config& c) { c.translate.concurrency = 3; },
         {{"[output]\n\"\"\"\n", "[output]\n\"\"\"\nconcurrency = 3\n"}}},
        {hand_edited,
         [](Config& c) { c.output.keep_original = true; },
         {{"x = 1\n", "x = 1\n\n[output]\nkeep_original = true\n"}}},
        {hand_edited,
         [](Config& c) { c.output.layout = CueLayout::Classic; },
         {{"x = 1\n", "x = 1\n\n[output]\nlayout = \"classic\"\n"}}},
        {"[output]\nformats = [ \"srt\" ]  # which\n",
         [](Config& c) {
             // The array is written in canonical spacing, not the file's.
             c.output.formats = {"vtt", "srt", "x"};
         },
         {{"[ \"srt\" ]", "[\"vtt\", \"srt\", \"x\"]"}}},
        // Back to the default: a value the file holds is rewritten, not dropped.
        {"[output]\nlayout = \"classic\"  # mine\n",
         [](Config& c) { c.output.layout = CueLayout::Readable; },
         {{"\"classic\"", "\"readable\""}}},
        {hand_edited,
         [](Config& c) {
             c.watch.push_back({"/b", false, false, false, 5});
         },
         {{"path = \"/a\"\nflavour = \"x\"\n",
           "path = \"/a\"\nrecursive = true\nbackfill = false\njav_only = false\nadded_at = 0\n\n"
           "[[watch]]\npath = \"/b\"\nrecursive = false\nbackfill = false\njav_only = false\nadded_at = "
           "5\n"}}},
        {hand_edited,
         [](Config& c) { c.watch.clear(); },
         {{"\n[[watch]]\npath = \"/a\"\nflavour = \"x\"\n", ""}}},
        // A blank language in the file is written filled; unknown keys stay.
        {"[transcribe]\nmystery = 1\nlanguage = \"\"\n[other]\nx = 2\n",
         [](Config&) {},
         {{"language = \"\"", "language = \"ja\""}}},
        {"watch = [{path = \"/a\"}]  # mine\n\n[transcribe]\nprovider = \"x\"\n",
         [](Config& c) { c.watch.clear(); },
         {{"watch = [{path = \"/a\"}]  # mine\n", ""}}},
        {"watch = [\n  {path = \"/a\"},\n]\n[transcribe]\n",
         [](Config& c) { c.watch[0].jav_only = true; },
         {{"watch = [\n  {path = \"/a\"},\n]\n", ""},
          {"[transcribe]\n", "[transcribe]\n\n[[watch]]\npath = \"/a\"\nrecursive = true\nbackfill = false\n"
                             "jav_only = true\nadded_at = 0\n"}}},
        {"[output]\nkeep_original = false",
         [](Config& c) { c.transcribe.provider = "gemini"; },
         {{"false", "false\n\n[transcribe]\nprovider = \"gemini\"\n"}}},
        {"[transcribe]\r\nprovider = \"a\"\r\n",
         [](Config& c) { c.transcribe.model = "m"; },
         {{"\"a\"\r\n", "\"a\"\r\nmodel = \"m\"\r\n"}}},
        {"",
         [](Config& c) { c.transcribe.provider = "gemini"; },
         {{"", "[transcribe]\nprovider = \"gemini\"\n"}}},
    };
    // For each case: no note (so no fallback rewrite), the file equals old plus the edits, and a
    // reload equals the config with blanks filled.
    for (const auto& [old, change, edits] : cases) {
        auto config = load_text(old);
        ASSERT_TRUE(config) << old << ": " << config.error().display();
        change(*config);
        const auto note = config->save(paths);
        ASSERT_TRUE(note) << old << ": " << note.error().display();
        EXPECT_EQ(*note, std::nullopt) << old;
        EXPECT_EQ(test::read_file(file), edited(std::string(old), edits)) << old;
        EXPECT_EQ(Config::load(paths), Config::with_blanks_filled(*config)) << old;
    }
    // Only config.toml may remain, so no kept copy or temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths.config), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, LoadSaveLoadOverAHandEditedFileKeepsEveryValue)
{
    test::write_file(file, hand_edited);
    // Saving the full config and then the defaults over a hand-edited file must still reload
    // exactly each time.
    for (const auto& config : {full_config(), Config{}}) {
        const auto note = config.save(paths);
        ASSERT_TRUE(note) << note.error().display();
        EXPECT_EQ(*note, std::nullopt);
        EXPECT_EQ(Config::load(paths), config);
    }
    const auto text = test::read_file(file);
    // Comments, unknown keys and tables, header spacing, and the multi-line string that looks like
    // a key and a header all survive both saves.
    for (auto kept : {"# Orvanta settings, edited by hand\n", "top_level = \"mine\"\n",
                      "[transcribe]   # speech\n", "mystery = [1, 2]\n",
                      "notes = \"\"\"\nprovider = \"fake\"\n[output]\n\"\"\"\n", "[other]\nx = 1\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
}

class ConfigFallback : public ConfigFile
{
  protected:
    // Files beside config.toml, by name, with their contents.
    std::map<std::string, std::string> kept_files()
    {
        // Collects every file beside config.toml, so a test can see exactly what a save kept.
        std::map<std::string, std::string> kept;
        for (const auto& entry : fs::directory_iterator(paths.config))
            if (entry.path() != file) kept[entry.path().filename()] = test::read_file(entry.path());
        return kept;
    }
};

TEST_F(ConfigFallback, WhatCannotBeUpdatedLineByLineIsWrittenWholeWithTheOldFileKeptBeside)
{
    // Inline tables, dotted keys, a changed multi-line string, and a [[watch]] array split by
    // another table cannot be edited line by line, so each is rewritten whole.
    const std::pair<std::string_view, std::function<void(Config&)>> cases[] = {
        {"transcribe = { provider = \"x\" }\n", [](Config& c) { c.transcribe.provider = "y"; }},
        {"transcribe = { provider = \"x\" }\n", [](Config& c) { c.transcribe.model = "m"; }},
        {"transcribe.provider = \"x\"\n", [](Config& c) { c.transcribe.provider = "y"; }},
        {"[transcribe]\nprovider = \"\"\"x\n\"\"\"\n", [](Config& c) { c.transcribe.provider = "y"; }},
        {"[[watch]]\npath = \"/a\"\n[other]\n[[watch]]\npath = \"/b\"\n",
         [](Config& c) { c.watch.pop_back(); }},
        // Only loading the result shows this one: the sub-table would be left without its array.
        {"[[watch]]\npath = \"/a\"\n[watch.extra]\nb = 1\n", [](Config& c) { c.watch.clear(); }},
    };
    for (const auto& [old, change] : cases) {
        auto config = load_text(old);
        ASSERT_TRUE(config) << old << ": " << config.error().display();
        change(*config);
        const auto note = config->save(paths);
        ASSERT_TRUE(note) << old << ": " << note.error().display();
        const auto kept = kept_files();
        // Exactly one kept file holds the old bytes, and the note names both the new file and the
        // kept one.
        ASSERT_EQ(kept.size(), 1u) << old;
        const auto& [name, bytes] = *kept.begin();
        EXPECT_TRUE(name.starts_with("config.toml.before-")) << name;
        EXPECT_EQ(bytes, old);
        EXPECT_EQ(note->value_or(""),
                  path_text(file) +
                      " could not be updated line by line and was written anew; the previous "
                      "version is kept as " +
                      path_text(paths.config / name));
        EXPECT_EQ(Config::load(paths), *config) << old;
        // Removing the kept copy lets the next case again expect exactly one.
        fs::remove(paths.config / name);
    }
}

TEST_F(ConfigFallback, AFileThatDoesNotLoadIsKeptAndNoKeptFileIsOverwritten)
{
    // Saved within the same second, the second copy needs a name of its own.
    for (auto broken : {"[transcribe\n", "[transcribe]\nlanguage = 5\n"}) {
        // A syntax error and a validation error both still let the save go ahead, with a note,
        // rather than fail.
        test::write_file(file, broken);
        const auto note = Config{}.save(paths);
        ASSERT_TRUE(note) << note.error().display();
        EXPECT_NE(*note, std::nullopt);
        EXPECT_EQ(Config::load(paths), Config{});
    }
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : kept_files()) contents.push_back(bytes);
    std::ranges::sort(contents);
    // Both broken files must survive as separate kept copies.
    EXPECT_EQ(contents, (std::vector<std::string>{"[transcribe\n", "[transcribe]\nlanguage = 5\n"}));
}

TEST_F(ConfigFile, SaveRefusesValuesTomlCannotHoldAndKeepsTheOldFile)
{
    // One past the largest int64, which TOML's signed 64-bit integers cannot hold.
    constexpr auto too_big = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    const std::pair<std::function<void(Config&)>, std::string_view> cases[] = {
        {[](Config& c) { c.watch[0].added_at = too_big; }, "watch[0].added_at: too large for a TOML integer"},
        {[](Config& c) { c.translate.concurrency = too_big; },
         "translate.concurrency: too large for a TOML integer"},
        {[](Config& c) { c.watch[1].path = "/v/\xff"; }, "watch[1].path: not valid UTF-8"},
        {[](Config& c) { c.translate.prompt_file = "\xc3"; }, "translate.prompt_file: not valid UTF-8"},
        {[](Config& c) { c.transcribe.model = "a\xffz"; }, "transcribe.model: not valid UTF-8"},
    };
    // A file saved first gives something to show that refused saves leave untouched.
    ASSERT_TRUE(Config{}.save(paths));
    const auto old = test::read_file(file);
    for (const auto& [change, problem] : cases) {
        auto config = full_config();
        change(config);
        const auto saved = config.save(paths);
        ASSERT_FALSE(saved) << problem;
        EXPECT_TRUE(saved.error().is<Error::Config>());
        // Write errors use "cannot be written", unlike the "is not valid" prefix of load errors.
        EXPECT_EQ(saved.error().display(), path_text(file) + " cannot be written: " + std::string(problem));
    }
    EXPECT_EQ(test::read_file(file), old);
    // A refused save writes no kept copy or temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths.config), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, WriteFailureIsAnIoError)
{
    // A regular file where the config directory belongs makes the write fail at the filesystem.
    test::write_file(paths.config, "a file where the directory belongs");
    const auto saved = Config{}.save(paths);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<Error::Io>()) << saved.error().display();
}

} // namespace
} // namespace orvanta
