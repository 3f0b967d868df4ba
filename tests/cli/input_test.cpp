/*
 * Runs the command line through the CliTest fixture and checks its exit status and what it prints
 * to standard output and standard error. The areas covered are help and unknown commands, each
 * settings value check, unknown config keys, the problems and fixes that check reports, and key
 * removal. They also include the choice between the keyring and a credentials file, a relative
 * ORVANTA_HOME, and missing or unusable paths given to subtitle. Within a test the cases share one
 * home folder, environment and config file and run in order, so later expectations rely on the
 * state earlier ones left. Unknown commands and rejected values exit 2, and runs that cannot
 * proceed exit 1.
 */
#include "cli_fixture.hpp"

#include "support/keyring.hpp"
#include "support/media.hpp"

#include <tuple>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Joins the arguments with a trailing space after each, for failure messages only. An empty Args
// gives an empty string.
std::string shown(const Args& args)
{
    std::string text;
    for (const auto& arg : args) text += arg + " ";
    return text;
}

// The top-level commands, in the order that the missing-command and unknown-command messages list
// them.
constexpr std::string_view commands = "subtitle, watch, check, providers, settings, key, library, folders";

TEST_F(CliTest, VersionHelpAndUnknownCommandsNameWhatThereIs)
{
    const auto version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("orvanta-cli ") + ORVANTA_VERSION + "\n");

    // Each case holds the arguments, the expected status, and text that must appear in standard
    // output when the status is 0 and in standard error otherwise. No arguments at all counts as a
    // usage error, exiting 2, while help exits 0.
    const std::tuple<Args, int, std::string> cases[] = {
        {{"help"}, 0, "Usage: orvanta-cli [OPTIONS] SUBCOMMAND"},
        {{"help", "key", "set"}, 0, "Usage: orvanta-cli key set [OPTIONS] PROVIDER"},
        {{}, 2, "orvanta-cli needs a command: " + std::string(commands)},
        {{"subtitles"},
         2,
         "Unknown command \"subtitles\" for orvanta-cli. Commands: " + std::string(commands)},
        {{"key"}, 2, "orvanta-cli key needs a command: set, remove"},
        {{"key", "frob", "xai"}, 2, "Unknown command \"frob\" for orvanta-cli key. Commands: set, remove"},
        {{"library", "drop"}, 2, "Unknown command \"drop\" for orvanta-cli library. Commands: forget"},
    };
    for (const auto& [args, status, text] : cases) {
        const auto outcome = cli(args);
        EXPECT_EQ(outcome.status, status) << shown(args);
        EXPECT_TRUE(has(status == 0 ? outcome.out : outcome.err, text))
            << shown(args) << outcome.out << outcome.err;
    }
}

// Every write goes through settings set. A rejected value exits 2 and leaves the stored value as
// it was, so only accepted cases move the "old → new" chain along.
TEST_F(CliTest, SettingsSetChecksEachValueAndSaysWhatChanged)
{
    // On status 0 the whole of standard output must equal said. On failure, said need only appear
    // somewhere in standard error.
    struct Case
    {
        std::string field;
        std::string value;
        int status;
        std::string said; // all of standard output, or part of the error
    };
    // The old values come from the runs before each case: "ja → de" shows the language before it,
    // and "DE" is stored lowered. Booleans take yes/on/off in any case. formats splits on commas
    // and spaces, drops repeats and keeps first order, so "VTT, srt vtt" gives vtt, srt. A changed
    // provider resets its model to "", while repeating the current provider changes nothing.
    const Case cases[] = {
        {"language", "German", 2, "not \"German\". For German use \"de\""},
        {"language", "japanese", 2, "For japanese use \"ja\""},
        {"language", "xx", 2, "two-letter code"},
        {"language", "auto", 2, "two-letter code"},
        {"language", "DE", 0, "language: ja → de\n"},
        {"language", "de", 0, "Nothing changed.\n"},
        {"target_language", "Brazilian Portuguese", 0, "target_language: English → Brazilian Portuguese\n"},
        {"custom_url", "ftp://127.0.0.1", 2, "http:// or https://"},
        {"custom_url", "127.0.0.1:9", 2, "http:// or https://"},
        {"custom_url", "HTTP://127.0.0.1:9", 0, "custom_url: \"\" → HTTP://127.0.0.1:9\n"},
        {"concurrency", "0", 2, "from 1"},
        {"concurrency", "2x", 2, "from 1"},
        {"concurrency", "-3", 2, "from 1"},
        {"concurrency", "3", 0, "concurrency: 8 → 3\n"},
        {"reasoning_effort", "extreme", 2, "low, medium, high"},
        {"reasoning_effort", "High", 0, "reasoning_effort: low → high\n"},
        {"reasoning_effort", "", 0, "reasoning_effort: high → \"\"\n"},
        {"keep_original", "YES", 0, "keep_original: false → true\n"},
        {"keep_original", "Off", 0, "keep_original: true → false\n"},
        {"layout", "sideways", 2, "layout must be readable or classic, not \"sideways\""},
        {"layout", "Classic", 0, "layout: readable → classic\n"},
        {"layout", "classic", 0, "Nothing changed.\n"},
        {"key_store", "vault", 2, "key_store must be keyring or file, not \"vault\""},
        {"key_store", "File", 0, "key_store: keyring → file\n"},
        {"key_store", "keyring", 0, "key_store: file → keyring\n"},
        {"formats", "srt,webvtt", 2, "formats must be a list of srt, vtt and ass, not \"webvtt\""},
        {"formats", " , ", 2, "formats must name at least one of srt, vtt and ass"},
        {"formats", "VTT, srt vtt", 0, "formats: srt → vtt, srt\n"},
        {"language_in_name", "yes", 0, "language_in_name: false → true\n"},
        {"bilingual", "maybe", 2, "bilingual must be true or false, not \"maybe\""},
        {"bilingual", "on", 0, "bilingual: false → true\n"},
        // A new service starts from its own default model, never the old one's.
        {"transcribe_model", "scribe_x", 0, "transcribe_model: \"\" → scribe_x\n"},
        {"transcribe_provider", "openai", 0,
         "transcribe_provider: elevenlabs → openai\ntranscribe_model: scribe_x → \"\"\n"},
        {"translate_model", "grok-x", 0, "translate_model: \"\" → grok-x\n"},
        {"translate_provider", "xai", 0, "Nothing changed.\n"},
        {"translate_provider", "deepseek", 0,
         "translate_provider: xai → deepseek\ntranslate_model: grok-x → \"\"\n"},
    };
    // Failed cases are checked only by a fragment of the error, because the error text around the
    // reason may vary.
    for (const auto& c : cases) {
        const auto outcome = cli({"settings", "set", c.field, c.value});
        EXPECT_EQ(outcome.status, c.status) << c.field << " " << c.value << ": " << outcome.err;
        if (c.status == 0)
            EXPECT_EQ(outcome.out, c.said) << c.field << " " << c.value;
        else
            EXPECT_TRUE(has(outcome.err, c.said)) << c.field << " " << c.value << ": " << outcome.err;
    }
    // The final state after all cases. key_store is back to keyring, fallback_provider was never
    // touched, and formats keep the order in which they were given.
    EXPECT_EQ(Json::parse(cli({"settings", "--json"}).out), Json::parse(R"({
        "transcribe_provider": "openai", "transcribe_model": "", "language": "de",
        "translate_provider": "deepseek", "translate_model": "", "target_language": "Brazilian Portuguese",
        "fallback_provider": "", "custom_url": "HTTP://127.0.0.1:9", "keep_original": false,
        "layout": "classic", "formats": ["vtt", "srt"], "language_in_name": true, "bilingual": true,
        "concurrency": 3, "reasoning_effort": "", "key_store": "keyring"})"));
    // In the TOML file a number is written bare, an empty string is written as "", and formats is
    // written as an inline array.
    const auto file = read_file(config_file());
    EXPECT_TRUE(has(file, "concurrency = 3\n")) << file;
    EXPECT_TRUE(has(file, "reasoning_effort = \"\"\n")) << file;
    EXPECT_TRUE(has(file, "layout = \"classic\"\n")) << file;
    EXPECT_TRUE(has(file, "formats = [\"vtt\", \"srt\"]\n")) << file;
    // The plain listing pads each name to a fixed column. An empty value, like reasoning_effort's,
    // prints nothing after the name.
    EXPECT_TRUE(has(cli({"settings"}).out,
                    "keep_original        false\nlayout               classic\n"
                    "formats              vtt, srt\nlanguage_in_name     true\n"
                    "bilingual            true\nconcurrency          3\nreasoning_effort\n"));
}

TEST_F(CliTest, UnknownSettingsKeysAreWarnedAboutButBlockNothing)
{
    // Unknown keys at the top level, inside a table, and inside the first [[watch]] entry. The
    // known keep_original key sits among them and must raise no warning.
    write_file(config_file(), "colour = \"blue\"\n"
                              "[transcribe]\nprovder = \"openai\"\n"
                              "[output]\nkeep_original = true\n"
                              "[[watch]]\npath = \"/v\"\npth = \"/w\"\n");
    // Warnings name keys by dotted path with array indexes, in the order they appear in the file.
    const std::string warnings = "Warning: config.toml: unknown key \"colour\"\n"
                                 "Warning: config.toml: unknown key \"transcribe.provder\"\n"
                                 "Warning: config.toml: unknown key \"watch[0].pth\"\n";
    const auto settings = cli({"settings"});
    EXPECT_EQ(settings.status, 0);
    EXPECT_EQ(settings.err, warnings);
    // check repeats the same warnings on standard error, so every command that loads the config
    // reports them.
    EXPECT_EQ(cli({"check"}).err, warnings);

    // With both keys given in the environment, check is ready despite the warnings. In --json mode
    // the warnings move into the JSON warnings array and standard error stays empty.
    env.set("ELEVENLABS_API_KEY", "sk-el").set("XAI_API_KEY", "sk-xai");
    const auto ready = cli({"check", "--json"});
    EXPECT_EQ(ready.status, 0) << ready.out;
    EXPECT_EQ(Json::parse(ready.out), (Json{{"ready", true},
                                            {"problems", Json::array()},
                                            {"first_steps", Json::array()},
                                            {"warnings",
                                             {"config.toml: unknown key \"colour\"",
                                              "config.toml: unknown key \"transcribe.provder\"",
                                              "config.toml: unknown key \"watch[0].pth\""}}}));
    EXPECT_EQ(ready.err, "");
}

TEST_F(CliTest, CheckGivesTheCommandThatFixesEachProblem)
{
    // A custom transcription provider and another translation provider, neither with a model set.
    // Plain check prints one "Not ready" line and one "Fix" line per problem, in that order, and
    // exits 1.
    write_file(config_file(), "[transcribe]\nprovider = \"custom\"\n"
                              "[translate]\nprovider = \"openrouter\"\n");
    const auto text = cli({"check"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "Not ready: Choose a model for Custom (OpenAI-compatible)\n"
                        "Fix: orvanta-cli settings set transcribe_model MODEL\n"
                        "Not ready: Choose a model for OpenRouter\n"
                        "Fix: orvanta-cli settings set translate_model MODEL\n");

    // Setting the models brings the next problems to light: the custom server address and a
    // missing key. key_needed is null for a problem that no key solves.
    ASSERT_EQ(cli({"settings", "set", "transcribe_model", "m"}).status, 0);
    ASSERT_EQ(cli({"settings", "set", "translate_model", "m"}).status, 0);
    const auto json = cli({"check", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(Json::parse(json.out), Json::parse(R"({"ready": false, "problems": [
                  {"message": "Enter the server address for the custom provider", "key_needed": null,
                   "fix": "orvanta-cli settings set custom_url URL"},
                  {"message": "openrouter needs an API key", "key_needed": "openrouter",
                   "fix": "orvanta-cli key set openrouter"}],
                  "warnings": [], "first_steps": []})"));

    // A job stopped by the same problem says the same.
    const auto clip = (videos / "clip.mp4").string();
    make_video(clip, 1);
    // A subtitle run stops at the first of these problems and prints it after the file name,
    // followed by the same fix command that check gives.
    const auto failed = cli({"subtitle", clip});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "clip.mp4: Enter the server address for the custom provider (fix with: orvanta-cli "
                          "settings set custom_url URL)\n");
}

TEST_F(CliTest, KeyRemoveSaysWhatItDid)
{
    // The message depends on whether a key was stored and whether the environment variable is set.
    // The four calls cover none and unset, stored and unset, stored and set, then none and set.
    // Each of them exits 0, including when nothing is removed.
    const auto remove = [&] { return cli({"key", "remove", "xai"}); };
    auto outcome = remove();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "No xAI API key was stored; nothing was removed.\n");

    // The second cli argument is fed to standard input, where key set reads the key.
    ASSERT_EQ(cli({"key", "set", "xai"}, "sk-stored\n").status, 0);
    outcome = remove();
    EXPECT_EQ(outcome.out, "Removed the xAI API key.\n");

    env.set("XAI_API_KEY", "sk-env");
    ASSERT_EQ(cli({"key", "set", "xai"}, "sk-stored\n").status, 0);
    outcome = remove();
    EXPECT_EQ(outcome.out,
              "Removed the xAI API key, but XAI_API_KEY still gives one; unset it to stop using it.\n");
    outcome = remove();
    EXPECT_EQ(
        outcome.out,
        "No xAI API key was stored; the one in use comes from XAI_API_KEY (unset it to stop using it).\n");
    EXPECT_EQ(outcome.status, 0);
}

// Over SSH or in a container there is no keyring service: the key commands
// stop before asking for a key, and they and `check` name the file store;
// once it is chosen, later runs find the key without any variable.
TEST_F(CliTest, WithoutAKeyringTheFileStoreIsNamedAndThenFollowed)
{
    // A private session bus that runs with no keyring service on it. Store selection from the
    // environment variable and DISPLAY is cleared, so the default keyring store is the one tried.
    const PrivateBus bus_without_keyring;
    env.unset("ORVANTA_SECRET_STORE").unset("DISPLAY");
    const std::string advice = "; keep keys in a file instead with: orvanta-cli settings set key_store file, "
                               "then run orvanta-cli key set xai again.";
    // No session bus at all, or one without a Secret Service.
    for (const auto& bus : {"unix:path=" + (home / "no-bus").string(), bus_without_keyring.address()}) {
        env.set("DBUS_SESSION_BUS_ADDRESS", bus);
        for (const Args& args : {Args{"key", "set", "xai"}, Args{"key", "remove", "xai"}}) {
            // The input must never be read. The absence of the "API key for" prompt in standard
            // error shows that the command stopped before asking.
            const auto outcome = cli(args, "sk-never-read\n");
            EXPECT_EQ(outcome.status, 1) << shown(args) << bus;
            EXPECT_TRUE(has(outcome.err, "The keyring can't keep keys here: no keyring service is available"))
                << outcome.err;
            EXPECT_TRUE(has(outcome.err, advice)) << outcome.err;
            EXPECT_FALSE(has(outcome.err, "API key for")) << "no prompt: " << outcome.err;
        }
    }
    // check exits 1 with the same cause, and adds a second way out: exporting the key in the
    // environment.
    const auto check = cli({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(has(check.out, "Key needed: xai (The keyring can't keep keys here: no keyring service is "
                               "available"))
        << check.out;
    EXPECT_TRUE(has(check.out, "; keep keys in a file instead: orvanta-cli settings set key_store file && "
                               "orvanta-cli key set xai; or give the key in the environment: export "
                               "XAI_API_KEY=…)\n"))
        << check.out;
    // The JSON fix holds only the command chain, without the surrounding advice.
    EXPECT_EQ(Json::parse(cli({"check", "--json"}).out)["problems"][1]["fix"],
              "orvanta-cli settings set key_store file && orvanta-cli key set xai");

    // Either way works: a key from the environment needs no store, and the
    // file store once chosen is found by every later run.
    env.set("ELEVENLABS_API_KEY", "sk-el").set("XAI_API_KEY", "sk-xai");
    // With both keys in the environment, no store is consulted and check is ready.
    EXPECT_EQ(cli({"check"}).out, "Ready.\n");
    env.unset("XAI_API_KEY");
    // Once the variable is unset, choosing the file store and setting the key makes check pass
    // with no variable at all.
    ASSERT_EQ(cli({"settings", "set", "key_store", "file"}).status, 0);
    ASSERT_EQ(cli({"key", "set", "xai"}, "sk-xai\n").status, 0);
    EXPECT_EQ(cli({"check"}).out, "Ready.\n");
    // The credentials file is created readable and writable by its owner only, with no bits for
    // group or others.
    EXPECT_EQ(fs::status(home / "config" / "credentials.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Back to the keyring, the file's keys are named as unused.
    ASSERT_EQ(cli({"settings", "set", "key_store", "keyring"}).status, 0);
    // Switching back leaves the credentials file in place, and check warns on standard error that
    // its keys go unused.
    EXPECT_TRUE(has(cli({"check"}).err,
                    "Warning: credentials.toml holds keys for xai but keys are kept in the "
                    "keyring; to use them: orvanta-cli settings set key_store file\n"));
}

// A desktop keyring that runs but never made its login collection (a fresh
// account, a remote login) refuses every key: the file store is named at
// once and followed. A working keyring keeps the key for every later run.
TEST_F(CliTest, AKeyringWithoutACollectionNamesTheFileStoreAndAWorkingOneKeepsTheKey)
{
    // XAI_API_KEY stays set throughout, so only the elevenlabs key has to be stored for check to
    // be ready.
    env.unset("ORVANTA_SECRET_STORE").unset("DISPLAY").set("XAI_API_KEY", "sk-xai");
    {
        // A keyring whose login collection was never made refuses the key with its own reason. The
        // inner scope ends this keyring before the working one starts.
        const PrivateKeyring fresh(PrivateKeyring::Login::NeverMade);
        env.set("DBUS_SESSION_BUS_ADDRESS", fresh.address());
        const auto refused = cli({"key", "set", "elevenlabs"}, "sk-el\n");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "The keyring can't keep keys here: it has no default collection to keep keys "
                               "in; keep keys in a file instead with: orvanta-cli settings set key_store "
                               "file, then run orvanta-cli key set elevenlabs again.\n");
        EXPECT_TRUE(has(cli({"check"}).out, "keep keys in a file instead: orvanta-cli settings set key_store "
                                            "file && orvanta-cli key set elevenlabs"));
        ASSERT_EQ(cli({"settings", "set", "key_store", "file"}).status, 0);
        ASSERT_EQ(cli({"key", "set", "elevenlabs"}, "sk-el\n").status, 0);
        EXPECT_EQ(cli({"check"}).out, "Ready.\n");
    }
    // Back on the keyring with the credentials file removed, the working keyring alone must supply
    // the stored key for check to pass.
    ASSERT_EQ(cli({"settings", "set", "key_store", "keyring"}).status, 0);
    fs::remove(home / "config" / "credentials.toml");
    const PrivateKeyring working;
    env.set("DBUS_SESSION_BUS_ADDRESS", working.address());
    EXPECT_EQ(cli({"key", "set", "elevenlabs"}, "sk-el\n").out, "Stored the ElevenLabs API key.\n");
    EXPECT_EQ(cli({"check"}).out, "Ready.\n");
}

// A keyring service that takes longer to start than anyone would wait (it
// never takes its name here): `key set` gives up after a few seconds with
// the same advice, before asking for the key.
TEST_F(CliTest, AKeyringThatDoesNotAnswerIsGivenUpOnWithTheFileStoreNamed)
{
    const PrivateBus bus;
    // The service name is bound to a command that only sleeps, so the name is never taken. key set
    // must give up after the 5 seconds its message names.
    bus.add_service("org.freedesktop.secrets", "/bin/sleep 60");
    env.unset("ORVANTA_SECRET_STORE").unset("DISPLAY").set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const auto refused = cli({"key", "set", "xai"}, "sk-never-read\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "The keyring can't keep keys here: no keyring service is available (it did not "
                           "answer within 5 seconds); keep keys in a file instead with: orvanta-cli settings "
                           "set key_store file, then run orvanta-cli key set xai again.\n");
}

// A store named in the environment or in config.toml that is none: nothing
// is written anywhere, and the message says how to choose one.
TEST_F(CliTest, AnUnknownKeyStoreIsAnError)
{
    const auto credentials = (home / "config" / "credentials.toml").string();
    // The same kind of bad store name comes first from the environment variable, then from
    // config.toml once the variable is unset. The message names its source each time. "FILE" in
    // capitals is rejected from the variable, while settings set accepts "File".
    const std::pair<const char*, std::string> cases[] = {
        {"FILE", "ORVANTA_SECRET_STORE is \"FILE\""},
        {nullptr, "config.toml sets keys.store to \"vault\""},
    };
    write_file(home / "config" / "config.toml", "[keys]\nstore = \"vault\"\n");
    for (const auto& [variable, who] : cases) {
        if (variable)
            env.set("ORVANTA_SECRET_STORE", variable);
        else
            env.unset("ORVANTA_SECRET_STORE");
        // The message names the credentials path the file store would use. The check below shows
        // that nothing was written there.
        const auto problem = who + ", which names no key store: choose \"file\" to keep keys in " +
                             credentials + ", or \"keyring\" to keep them in the desktop keyring";
        const auto set = cli({"key", "set", "xai"}, "sk-xai\n");
        EXPECT_EQ(set.status, 1);
        EXPECT_TRUE(has(set.err, problem)) << set.err;
        EXPECT_FALSE(fs::exists(credentials));
        const auto check = cli({"check"});
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(has(check.out, "Not ready: " + problem + "\n")) << check.out;
    }
    // For this problem, check's fix points at setting key_store.
    EXPECT_TRUE(has(cli({"check"}).out, "Fix: orvanta-cli settings set key_store VALUE\n"));
}

TEST_F(CliTest, OrvantaHomeMustBeAbsoluteAndEmptyMeansUnset)
{
    // An empty file is enough, since every command must stop before looking at it.
    write_file(videos / "clip.mp4", "");
    env.set("ORVANTA_HOME", "relative/home");
    // Each command must fail with status 1 before doing anything, with nothing on standard output
    // and only the ORVANTA_HOME message on standard error.
    const Args commands[] = {{"check"},   {"settings"},  {"settings", "set", "language", "en"},
                             {"folders"}, {"watch"},     {"subtitle", (videos / "clip.mp4").string()},
                             {"library"}, {"providers"}, {"key", "remove", "xai"}};
    for (const auto& args : commands) {
        const auto outcome = cli(args);
        EXPECT_EQ(outcome.status, 1) << shown(args);
        EXPECT_EQ(outcome.out, "") << shown(args);
        EXPECT_EQ(outcome.err, "orvanta-cli: ORVANTA_HOME must be an absolute path, not \"relative/home\"\n")
            << shown(args);
    }
    // A relative home would resolve against the test's working folder, so its first component must
    // not have been created.
    EXPECT_FALSE(fs::exists("relative"));

    // An empty ORVANTA_HOME counts as unset, so the config goes under XDG_CONFIG_HOME in an
    // orvanta folder.
    env.set("ORVANTA_HOME", "")
        .set("XDG_CONFIG_HOME", (home / "xdg-config").string())
        .set("XDG_DATA_HOME", (home / "xdg-data").string())
        .set("XDG_CACHE_HOME", (home / "xdg-cache").string());
    ASSERT_EQ(cli({"settings", "set", "language", "en"}).status, 0);
    EXPECT_TRUE(fs::exists(home / "xdg-config" / "orvanta" / "config.toml"));
}

TEST_F(CliTest, MissingPathsAndFoldersFailTheRunAndAreReportedAsGiven)
{
    write_file(videos / "notes.txt", "hello");
    // A folder named like a video, so the folder message can be told apart from the not-a-video
    // skip.
    fs::create_directories(videos / "folder.mp4");
    // Given as a relative path, to show that paths are reported as typed rather than resolved.
    const auto relative = fs::relative(videos / "missing.mp4").string();
    const auto folder = (videos / "folder.mp4").string();
    const auto notes = (videos / "notes.txt").string();
    const auto is_a_folder = "is a folder (subtitle the videos in it with: orvanta-cli subtitle '" + folder +
                             "'/*, or watch it with: orvanta-cli folders add '" + folder + "')";

    // A missing file and a folder are failures and make the status 1, while a non-video is only
    // skipped. The summary on standard output lists the failures again, indented.
    const auto plain = cli({"subtitle", relative, folder, notes});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, relative + ": no such file\n" + folder + ": " + is_a_folder + "\nSkipped " + notes +
                             ": not a video\n");
    EXPECT_EQ(plain.out, "Done: 0 written, 2 failed, 1 skipped\n  " + relative + ": no such file\n  " +
                             folder + ": " + is_a_folder + "\n");

    // --json prints one event per line. Here a missing file is reported as skipped with its
    // reason, just like the non-video.
    const auto json = cli({"subtitle", "--json", relative, notes});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json_lines(json.out),
              (std::vector<Json>{{{"event", "skipped"}, {"path", relative}, {"reason", "no such file"}},
                                 {{"event", "skipped"}, {"path", notes}, {"reason", "not a video"}}}));

    // Skipping alone leaves the status at 0.
    EXPECT_EQ(cli({"subtitle", notes}).status, 0) << "a file that is not a video is no failure";
}

} // namespace
} // namespace orvanta::test
