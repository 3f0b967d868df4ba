/*
 * End-to-end checks of the command-line tool, each run through the fixture's cli() or start()
 * against a fresh temporary home, so nothing one test stores is seen by another. Every test drives
 * whole commands and compares exit status, exact standard output and error text, JSON output
 * parsed with nlohmann, or files the tool leaves under the home (config/config.toml,
 * config/credentials.toml, data/library.json). The statuses the tests expect are 0 for success, 1
 * when work is blocked or fails, 2 for usage errors and 130 after Ctrl+C. Calls within a test
 * depend on their order, since each process reads what earlier ones saved, and changes made to env
 * apply to every later cli() call.
 */
#include "cli_fixture.hpp"

#include "support/listener.hpp"
#include "support/media.hpp"

#include <algorithm>
#include <csignal>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Counts newline characters, so "one\n" gives 1 and text with no newline gives 0; used to require
// a single-line error that ends in a newline.
std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// Each case must exit with 2, print nothing on standard output and explain on standard error; this
// includes giving a key as an argument instead of on standard input.
TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhy)
{
    const Args cases[] = {
        {},
        {"subtitles"},
        {"subtitle"},
        {"subtitle", "--force", "a.mp4"},
        {"key"},
        {"key", "set"},
        {"key", "set", "nobody"},
        {"key", "set", "xai", "sk-on-the-command-line"},
        {"settings", "set", "language"},
        {"settings", "set", "colour", "blue"},
        {"settings", "set", "transcribe_provider", "deepseek"},
        {"settings", "set", "keep_original", "maybe"},
        {"settings", "set", "layout", "sideways"},
        {"library", "forget"},
        {"folders", "add"},
        {"check", "--verbose"},
    };
    for (const auto& args : cases) {
        const auto outcome = cli(args);
        std::string shown;
        // Joins the arguments into a label for failure messages; the empty case gives an empty
        // label.
        for (const auto& arg : args) shown += arg + " ";
        EXPECT_EQ(outcome.status, 2) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
        EXPECT_NE(outcome.err, "") << shown;
    }
    // Checked once after all cases: not one of them created the config directory.
    EXPECT_FALSE(fs::exists(home / "config")) << "a usage error changes nothing";
}

TEST_F(CliTest, EveryCommandExplainsItself)
{
    const Args commands[] = {
        {},           {"subtitle"},          {"watch"},   {"check"},          {"providers"},
        {"settings"}, {"settings", "set"},   {"key"},     {"key", "set"},     {"key", "remove"},
        {"library"},  {"library", "forget"}, {"folders"}, {"folders", "add"}, {"folders", "remove"},
        {"terms"}};
    // Copied by value so that --help can be appended without touching the array; the expected
    // usage line is built first, so {"settings", "set"} expects "Usage: orvanta-cli settings set".
    for (auto args : commands) {
        std::string usage = "Usage: orvanta-cli";
        for (const auto& word : args) usage += " " + word;
        args.push_back("--help");
        const auto outcome = cli(args);
        EXPECT_EQ(outcome.status, 0) << usage;
        EXPECT_TRUE(has(outcome.out, usage)) << outcome.out;
    }
}

TEST_F(CliTest, SettingsAreShownAndChangedByFieldName)
{
    // With no config file the defaults are reported; key_store reads back as "keyring" even though
    // the fixture's environment selects the file store.
    auto shown = cli({"settings", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(Json::parse(shown.out), Json::parse(R"({
        "transcribe_provider": "elevenlabs", "transcribe_model": "", "language": "ja",
        "translate_provider": "xai", "translate_model": "", "target_language": "English",
        "fallback_provider": "", "custom_url": "", "keep_original": false,
        "layout": "readable", "formats": ["srt"], "language_in_name": false, "bilingual": false,
        "concurrency": 8, "reasoning_effort": "low", "key_store": "keyring"})"));

    const std::pair<std::string, std::string> changes[] = {
        {"transcribe_provider", "custom"},
        {"language", "en"},
        {"translate_provider", "none"},
        {"custom_url", "http://127.0.0.1:9"},
        {"keep_original", "true"},
        {"target_language", "German"},
        {"layout", "classic"},
    };
    // Each change is a separate process, so the values read back below must have been saved to the
    // config file.
    for (const auto& [field, value] : changes) {
        const auto set = cli({"settings", "set", field, value});
        EXPECT_EQ(set.status, 0) << field << ": " << set.err;
    }
    const auto after = Json::parse(cli({"settings", "--json"}).out);
    EXPECT_EQ(after["transcribe_provider"], "custom");
    EXPECT_EQ(after["language"], "en");
    EXPECT_EQ(after["translate_provider"], "none");
    EXPECT_EQ(after["custom_url"], "http://127.0.0.1:9");
    EXPECT_EQ(after["keep_original"], true);
    EXPECT_EQ(after["target_language"], "German");
    EXPECT_EQ(after["layout"], "classic");
    // The plain view pads the field name to a fixed column before the value.
    EXPECT_TRUE(has(cli({"settings"}).out, "language             en\n"));
}

TEST_F(CliTest, KeysAreReadFromStandardInputAndNeverShown)
{
    const std::string key = "sk-test-5f3a9c";
    // The key arrives on standard input with a trailing newline; it must reach the credentials
    // file but never appear in either output stream.
    const auto stored = cli({"key", "set", "elevenlabs"}, key + "\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_FALSE(has(stored.out + stored.err, key));
    EXPECT_TRUE(has(read_file(home / "config" / "credentials.toml"), key));

    // Runs providers --json each time, fails if the key text leaks there, and returns the has_key
    // flag of the entry with the given id; an unlisted id is itself a failure.
    const auto has_key = [&](std::string_view id) {
        const auto providers = cli({"providers", "--json"});
        EXPECT_FALSE(has(providers.out, key));
        for (const auto& p : Json::parse(providers.out))
            if (p["id"] == id) return p["has_key"].get<bool>();
        ADD_FAILURE() << id << " is not listed";
        return false;
    };
    EXPECT_TRUE(has_key("elevenlabs"));
    EXPECT_FALSE(has(cli({"providers"}).out, key));

    // Whitespace-only input exits with 1, and the key stored earlier stays in place.
    const auto empty = cli({"key", "set", "elevenlabs"}, "  \n");
    EXPECT_EQ(empty.status, 1) << "an empty key is refused rather than taken as removal";
    EXPECT_TRUE(has_key("elevenlabs"));

    const auto removed = cli({"key", "remove", "elevenlabs"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(has_key("elevenlabs"));
}

TEST_F(CliTest, CheckNamesWhatBlocksWork)
{
    const auto prompt = home / "prompt.txt";
    // Points translate.prompt_file at a file that does not exist yet, adding a third blocker after
    // the two missing keys.
    write_file(config_file(), "[translate]\nprompt_file = \"" + prompt.string() + "\"\n");
    const auto blocked = cli({"check"});
    EXPECT_EQ(blocked.status, 1);
    // Blockers go to standard output in a fixed order: each missing key as a "Not ready" line
    // followed by its "Key needed" hint, then the unreadable prompt file with the system's error
    // text.
    EXPECT_EQ(blocked.out, "Not ready: elevenlabs needs an API key\n"
                           "Key needed: elevenlabs (store one with: orvanta-cli key set elevenlabs)\n"
                           "Not ready: xai needs an API key\n"
                           "Key needed: xai (store one with: orvanta-cli key set xai)\n"
                           "Not ready: Couldn't read " +
                               prompt.string() + ": No such file or directory\n");

    // A key in the environment counts as present, and writing the prompt file clears that blocker,
    // leaving only xai.
    env.set("ELEVENLABS_API_KEY", "sk-el");
    write_file(prompt, "Translate from {source} to {target}.");
    const auto translation = cli({"check"});
    EXPECT_EQ(translation.status, 1);
    EXPECT_EQ(translation.out, "Not ready: xai needs an API key\n"
                               "Key needed: xai (store one with: orvanta-cli key set xai)\n");

    env.set("XAI_API_KEY", "sk-xai");
    const auto ready = cli({"check"});
    EXPECT_EQ(ready.status, 0);
    EXPECT_EQ(ready.out, "Ready.\n");
}

TEST_F(CliTest, CheckOnAFirstRunListsTheWayToAFirstSubtitle)
{
    const std::string steps =
        "\nFirst subtitle:\n"
        "  orvanta-cli key set elevenlabs\n"
        "  orvanta-cli settings set translate_provider none (or translate: orvanta-cli key "
        "set xai)\n"
        "  orvanta-cli subtitle VIDEO\n";
    // With no settings yet, check adds three first steps after the blockers; the JSON form lists
    // the same three under first_steps.
    const auto first = cli({"check"});
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(first.out.ends_with("Key needed: xai (store one with: orvanta-cli key set xai)\n" + steps))
        << first.out;
    EXPECT_EQ(Json::parse(cli({"check", "--json"}).out)["first_steps"].size(), 3u);

    // The steps work as listed: after the first two only the video is left.
    ASSERT_EQ(cli({"key", "set", "elevenlabs"}, "sk-el\n").status, 0);
    // Translation is switched off rather than given a key, so the missing xai key no longer
    // blocks, and the config file now exists.
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    EXPECT_EQ(cli({"check"}).out, "Ready.\n") << "no steps once settings exist";
}

TEST_F(CliTest, SmallSlipsGetAnAnswerThatHelps)
{
    const auto folder = (videos / "inbox").string();
    fs::create_directories(folder);
    // Each case gives exact status and output; the cases run in order and share state, so the
    // first translate_provider change starts from xai and the folder is added before it is seen as
    // already watched.
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"settings", "set", "target_language", ""},
         2,
         "",
         "target_language cannot be \"\": it would read back as \"English\"\n"},
        {{"settings", "set", "target_language", "  "},
         2,
         "",
         "target_language cannot be \"  \": it would read back as \"English\"\n"},
        {{"settings", "set", "translate_provider", "Gemini"}, 0, "translate_provider: xai → gemini\n", ""},
        {{"settings", "set", "fallback_provider", "DeepSeek"}, 0, "fallback_provider: \"\" → deepseek\n", ""},
        {{"settings", "set", "translate_provider", "xia"},
         2,
         "",
         "translate_provider cannot be \"xia\". Did you mean \"xai\"? Choose one of: none, xai, gemini, "
         "openai, "
         "deepseek, openrouter, ollama, custom\n"},
        {{"key", "remove", "elevenlab"},
         2,
         "",
         "Unknown provider \"elevenlab\". Did you mean \"elevenlabs\"? Providers: elevenlabs, xai, gemini, "
         "openai, deepseek, openrouter, ollama, custom\n"},
        {{"key", "remove", "zzz"},
         2,
         "",
         "Unknown provider \"zzz\". Providers: elevenlabs, xai, gemini, openai, deepseek, openrouter, "
         "ollama, "
         "custom\n"},
        {{"folders", "add", folder},
         0,
         "Added " + folder + " (watched while Orvanta or `orvanta-cli watch` runs)\n",
         ""},
        {{"folders", "add", folder + "/"}, 0, folder + " is already watched\n", ""},
        {{"folders", "add", folder, "--include-existing"}, 0, "Changed how " + folder + " is watched\n", ""},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        // Labels failures with the third argument; every case has at least three.
        EXPECT_EQ(run.status, c.status) << c.args[2] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[2];
        EXPECT_EQ(run.err, c.err) << c.args[2];
    }
    // Provider names are matched without regard to case: the reply uses the display name and the
    // credentials file stores the lowercase id.
    EXPECT_EQ(cli({"key", "set", "ElevenLabs"}, "sk-el\n").out, "Stored the ElevenLabs API key.\n");
    EXPECT_TRUE(has(read_file(home / "config" / "credentials.toml"), "elevenlabs"));
    EXPECT_TRUE(has(cli({"folders", "add", "--help"}).out, "letters, a dash and digits, as in \"ABC-123\""));
}

TEST_F(CliTest, LibraryListsNewestFirstAndForgets)
{
    // Written straight into the data directory in the form the tool stores, bypassing any subtitle
    // run.
    write_file(home / "data" / "library.json", R"([
        {"id": "18bcfe56900", "video_path": "/v/new.mp4", "srt_path": "/v/new.srt",
         "created_at": 1700000060, "duration_secs": 3725.0, "transcriber": "", "translator": ""},
        {"id": "18bcfe56800", "video_path": "/v/old.mp4", "srt_path": "/v/old.srt",
         "other_files": ["/v/old.vtt"], "created_at": 1700000000, "duration_secs": 45.0, "transcriber": "",
         "translator": ""}])");
    const auto listed = cli({"library"});
    ASSERT_EQ(listed.status, 0);
    // Times print in UTC because the fixture sets TZ: 1700000060 is 22:14:20 and shows as 22:14,
    // and 1700000000 shows as 22:13. Length drops seconds once it reaches hours: 3725 s is 1h 2m
    // 5s and shows as "1h 2m", while 45 s shows as "45s".
    EXPECT_EQ(listed.out, "ID           FINISHED          LENGTH  SUBTITLES\n"
                          "18bcfe56900  2023-11-14 22:14  1h 2m   /v/new.srt\n"
                          "18bcfe56800  2023-11-14 22:13  45s     /v/old.srt\n");

    const auto forgotten = cli({"library", "forget", "18bcfe56900"});
    EXPECT_EQ(forgotten.status, 0) << forgotten.err;
    // Forgetting an id that is no longer there exits with 1.
    EXPECT_EQ(cli({"library", "forget", "18bcfe56900"}).status, 1) << "already gone";
    const auto left = Json::parse(cli({"library", "--json"}).out);
    // The JSON view leaves out the empty transcriber and translator and reports files as srt_path
    // followed by other_files.
    EXPECT_EQ(left, Json::parse(R"([{"id": "18bcfe56800", "video_path": "/v/old.mp4",
        "srt_path": "/v/old.srt", "created_at": 1700000000, "duration_secs": 45.0,
        "files": ["/v/old.srt", "/v/old.vtt"]}])"));
}

TEST_F(CliTest, FoldersAreAddedChangedAndRemovedByTheirPath)
{
    const auto folder = (videos / "inbox").string();
    fs::create_directories(folder);
    EXPECT_EQ(cli({"folders"}).out, "No folders are watched.\n");
    EXPECT_EQ(cli({"folders", "add", folder, "--include-existing"}).status, 0);
    // The same folder written differently changes the entry instead of adding one.
    const auto changed = cli({"folders", "add", folder + "/../inbox/", "--product-codes-only"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(Json::parse(cli({"folders", "--json"}).out),
              Json::parse(R"([{"path": ")" + folder + R"(", "include_existing": false, "jav_only": true}])"));

    // A folder that does not exist cannot be added, and removing one that is not watched exits
    // with 1.
    EXPECT_EQ(cli({"folders", "add", (videos / "missing").string()}).status, 1);
    EXPECT_EQ(cli({"folders", "remove", (videos / "other").string()}).status, 1);
    EXPECT_EQ(cli({"folders", "remove", folder + "/"}).status, 0);
    EXPECT_EQ(Json::parse(cli({"folders", "--json"}).out), Json::array());
}

// A settings file that does not parse is one line on standard error, whatever
// the command, and is never overwritten.
TEST_F(CliTest, ABrokenSettingsFileIsOneLineOnStandardError)
{
    // The table header is never closed, so the file fails to parse.
    const std::string broken = "[transcribe\nprovider = \"xai\"\n";
    write_file(config_file(), broken);
    // An empty file stands at that path so the subtitle command is given a file that exists.
    write_file(videos / "clip.mp4", "");
    const Args commands[] = {
        {"settings"}, {"settings", "set", "language", "en"},
        {"folders"},  {"folders", "add", videos.path().string()},
        {"watch"},    {"subtitle", (videos / "clip.mp4").string()},
    };
    // Every command exits with 1 and one stderr line; check below reports the same problem on
    // standard output instead.
    for (const auto& args : commands) {
        const auto outcome = cli(args);
        EXPECT_EQ(outcome.status, 1) << args[0];
        EXPECT_EQ(line_count(outcome.err), 1u) << args[0] << ": " << outcome.err;
        EXPECT_TRUE(has(outcome.err, "config.toml is not valid: ")) << outcome.err;
    }
    const auto check = cli({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(has(check.out, "config.toml is not valid: ")) << check.out;
    // The file still matches byte for byte, even after the settings set attempt.
    EXPECT_EQ(read_file(config_file()), broken);
}

TEST_F(CliTest, NonVideosAreReportedAndSkipped)
{
    write_file(videos / "notes.txt", "hello");
    // A non-video is skipped with exit status 0, and the reason goes to standard error.
    const auto plain = cli({"subtitle", (videos / "notes.txt").string()});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "Skipped " + (videos / "notes.txt").string() + ": not a video\n");

    const auto json = cli({"subtitle", "--json", (videos / "notes.txt").string()});
    EXPECT_EQ(json.status, 0);
    // With --json the skip becomes a single event line on standard output.
    EXPECT_EQ(json_lines(json.out), (std::vector<Json>{{{"event", "skipped"},
                                                        {"path", (videos / "notes.txt").string()},
                                                        {"reason", "not a video"}}}));
}

TEST_F(CliTest, AJobThatCannotStartFailsWithTheCoresMessage)
{
    const auto clip = (videos / "clip.mp4").string();
    make_video(clip, 2);

    // No ffmpeg anywhere: the media tools are looked for first.
    env.set("PATH", (videos / "empty").string());
    const auto no_tools = cli({"subtitle", "--json", clip});
    EXPECT_EQ(no_tools.status, 1);
    EXPECT_EQ(no_tools.err, "clip.mp4: ffmpeg was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR\n");
    const auto lines = json_lines(no_tools.out);
    // The job is reported as queued, then failed under the same id, with the video path resolved
    // by canonical; key_needed is null because it failed before keys were looked at.
    ASSERT_EQ(lines.size(), 2u) << no_tools.out;
    EXPECT_EQ(lines[0]["status"], "queued");
    EXPECT_EQ(lines[1]["status"], "failed");
    EXPECT_EQ(lines[1]["id"], lines[0]["id"]);
    EXPECT_EQ(lines[1]["video"], fs::canonical(clip).string());
    EXPECT_EQ(lines[1]["key_needed"], nullptr);

    // With the tools but no key, the job names the provider whose key it needs.
    env.set("PATH", std::getenv("PATH"));
    const auto no_key = cli({"subtitle", "--json", clip});
    EXPECT_EQ(no_key.status, 1);
    // key_needed holds the first missing key and keys_needed holds every one, and standard error
    // names both in one message.
    EXPECT_EQ(json_lines(no_key.out).back()["key_needed"], "elevenlabs");
    EXPECT_EQ(json_lines(no_key.out).back()["keys_needed"], Json::parse(R"(["elevenlabs", "xai"])"));
    EXPECT_EQ(no_key.err, "clip.mp4: Needs API keys for ElevenLabs and xAI (store the keys with: orvanta-cli "
                          "key set elevenlabs and orvanta-cli key set xai)\n")
        << "every missing key at once";
    EXPECT_FALSE(fs::exists(videos / "clip.srt"));
}

TEST_F(CliTest, WatchNeedsAFolderAndStopsOnCtrlC)
{
    // Watching with no folders exits with 1 and points to folders add.
    const auto none = cli({"watch"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "No folders are watched. Add one with: orvanta-cli folders add PATH\n");

    ASSERT_EQ(cli({"folders", "add", videos.path().string()}).status, 0);
    auto watching = start({"watch"});
    // Polls standard error for up to 20 seconds so the signal is sent only once watching has
    // begun.
    ASSERT_TRUE(eventually([&] { return has(watching.errors(), "Watching "); }, std::chrono::seconds(20)));
    watching.signal(SIGINT);
    const auto stopped = watching.finish(std::chrono::seconds(20));
    // Ctrl+C ends the watch with 130, after a stop notice that offers a second Ctrl+C to quit at
    // once.
    EXPECT_EQ(stopped.status, 130);
    EXPECT_EQ(stopped.err,
              "Watching " + videos.path().string() + "\nStopping… (press Ctrl+C again to quit at once)\n");
}

} // namespace
} // namespace orvanta::test
