/*
 * Tests the Core facade on its own. It covers how preferences and tuning map to config.toml, and
 * how hand-written keys survive saves. It also covers how broken configuration, credentials and
 * library files are reported, along with keys, readiness problems, watched folders, job ids and
 * re-entrant listeners. CoreTest gives each test a temporary ORVANTA_HOME, the file secret store
 * and no provider keys in the environment. It then creates a core whose RecordingListener records
 * every call for later assertions. Most tests write config.toml by hand, call one Core method and
 * compare its result or the file's text.
 */
#include "facade/core.hpp"

#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ListenerCall;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Every provider key variable the environment could supply; each is cleared below so keys come
// only from credentials.toml.
constexpr const char* key_variables[] = {"ELEVENLABS_API_KEY", "XAI_API_KEY",           "GEMINI_API_KEY",
                                         "OPENAI_API_KEY",     "DEEPSEEK_API_KEY",      "OPENROUTER_API_KEY",
                                         "OLLAMA_API_KEY",     "ORVANTA_CUSTOM_API_KEY"};

// A core in a private home with keys in a credentials file and none set in
// the environment.
class CoreTest : public ::testing::Test
{
  protected:
    TempDir dir;
    ScopedEnv home{"ORVANTA_HOME", (dir / "home").c_str()};
    ScopedEnv store{"ORVANTA_SECRET_STORE", "file"};
    std::vector<std::unique_ptr<ScopedEnv>> cleared = [] {
        std::vector<std::unique_ptr<ScopedEnv>> scoped;
        for (const char* name : key_variables) scoped.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        return scoped;
    }();
    std::shared_ptr<test::RecordingListener> listener = std::make_shared<test::RecordingListener>();
    // Members initialize in declaration order, so the home, secret store and cleared keys are in
    // place before this core is created.
    std::shared_ptr<Core> core = Core::create(std::nullopt, listener);

    fs::path config_file() const { return dir / "home/config/config.toml"; }
};

TEST_F(CoreTest, SettingsMapTheConfigurationBothWays)
{
    const auto defaults = core->settings();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(
        *defaults,
        (Preferences{"elevenlabs", "", "ja", "xai", "", "English", "", "", false, "readable", {"srt"}}));
    EXPECT_FALSE(fs::exists(config_file())) << "reading creates nothing";
    EXPECT_EQ(Core::default_preferences(), *defaults)
        << "what a front end shows when the file cannot be read";

    // Keys that Preferences does not carry (original_audio, prompt_file, concurrency,
    // reasoning_effort, watch) are written by hand so the save below can be shown to keep them;
    // base_url surfaces as custom_url.
    write_file(config_file(), R"(
[transcribe]
original_audio = true
[translate]
base_url = "Y"
prompt_file = "/p.txt"
concurrency = 3
reasoning_effort = "high"
[[watch]]
path = "/videos"
added_at = 7
)");
    EXPECT_EQ(core->settings()->custom_url, "Y");

    // custom_url X replaces base_url Y, as the kept text checked below shows.
    const Preferences changed{"openai", "whisper-1", "ko", "gemini",  "m",    "French",
                              "xai",    "X",         true, "classic", {"srt"}};
    ASSERT_TRUE(core->save_settings(changed));
    EXPECT_EQ(core->settings(), changed);
    const auto text = read_file(config_file());
    for (const char* kept :
         {"original_audio = true", "[translate]\nbase_url = \"X\"\nprompt_file = \"/p.txt\"",
          "concurrency = 3", "reasoning_effort = \"high\"", "path = \"/videos\"", "added_at = 7"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
}

// Storing some other layout in place of one misspelt would hide the mistake.
TEST_F(CoreTest, ALayoutThatNamesNoneIsRefusedAndNothingIsWritten)
{
    // The file starts as classic so a refused save can be seen to leave it byte for byte; the loop
    // tries empty, wrongly cased and unknown names, and the language change rides along to show
    // nothing else is written either.
    write_file(config_file(), "[output]\nlayout = \"classic\"\n");
    for (const char* layout : {"", "Readable", "compact"}) {
        auto preferences = *core->settings();
        preferences.language = "ko";
        preferences.layout = layout;
        const auto saved = core->save_settings(preferences);
        ASSERT_FALSE(saved) << layout;
        EXPECT_EQ(saved.error().message,
                  std::string("The layout must be \"readable\" or \"classic\", not \"") + layout + "\"");
    }
    EXPECT_EQ(read_file(config_file()), "[output]\nlayout = \"classic\"\n");
    EXPECT_EQ(core->settings()->layout, "classic");
}

// The settings window saves whole `Preferences` it may have read long ago:
// the tuning, saved meanwhile, must survive that, and the reverse.
TEST_F(CoreTest, TuningAndPreferencesAreSavedApart)
{
    // With no file yet, tuning is 8 and low.
    EXPECT_EQ(core->tuning(), (Tuning{8, "low"}));
    // Read before the tuning save, stale plays a settings window holding an old copy.
    auto stale = *core->settings();
    ASSERT_TRUE(core->save_tuning({3, "high"}));
    stale.language = "ko";
    ASSERT_TRUE(core->save_settings(stale));
    EXPECT_EQ(core->tuning(), (Tuning{3, "high"}));
    // The reverse: a tuning save after a settings save must leave the preferences exactly as stale
    // saved them.
    ASSERT_TRUE(core->save_tuning({1, ""}));
    EXPECT_EQ(core->settings(), stale);
    const auto text = read_file(config_file());
    // An empty effort is written as an empty string, not dropped.
    EXPECT_NE(text.find("concurrency = 1\nreasoning_effort = \"\""), std::string::npos) << text;

    // An unterminated table header makes tuning unreadable, and a tuning save then refuses instead
    // of overwriting the file.
    write_file(config_file(), "[translate\n");
    EXPECT_FALSE(core->tuning());
    EXPECT_FALSE(core->save_tuning({2, "low"}));
    EXPECT_EQ(read_file(config_file()), "[translate\n");
}

// The one address shown stands for both keys; a file that holds two keeps
// them until the address itself is edited.
TEST_F(CoreTest, TwoServerAddressesSurviveASaveThatDoesNotTouchThem)
{
    // The two tables hold different base_url values; settings shows one custom_url, so a save that
    // leaves it unchanged must keep both and only insert language.
    write_file(config_file(),
               "[transcribe]\nbase_url = \"http://a\"\n[translate]\nbase_url = \"http://b\"\n");
    auto preferences = *core->settings();
    preferences.language = "ko";
    ASSERT_TRUE(core->save_settings(preferences));
    EXPECT_EQ(
        read_file(config_file()),
        "[transcribe]\nbase_url = \"http://a\"\nlanguage = \"ko\"\n[translate]\nbase_url = \"http://b\"\n");

    // Editing custom_url writes the same value to both tables.
    preferences.custom_url = "http://c";
    ASSERT_TRUE(core->save_settings(preferences));
    EXPECT_EQ(
        read_file(config_file()),
        "[transcribe]\nbase_url = \"http://c\"\nlanguage = \"ko\"\n[translate]\nbase_url = \"http://c\"\n");
}

TEST_F(CoreTest, AConfigurationWrittenWholeIsKeptBesideAndTold)
{
    // A top-level inline table with a trailing comment cannot be edited line by line, so the save
    // keeps the old text in a separate file and writes a new one.
    write_file(config_file(), "transcribe = { language = \"ja\" } # mine\n");
    auto preferences = *core->settings();
    preferences.language = "ko";
    ASSERT_TRUE(core->save_settings(preferences));
    // The save's own write may be heard by the settings follower and told
    // after the notice.
    const auto calls = listener->calls();
    const auto told =
        std::ranges::find_if(calls, [](const auto& call) { return std::holds_alternative<Notice>(call); });
    ASSERT_NE(told, calls.end());
    const auto* notice = std::get_if<Notice>(&*told);
    EXPECT_EQ(notice->job_id, std::nullopt);
    EXPECT_TRUE(notice->message.starts_with(config_file().string() + " could not be updated line by line"))
        << notice->message;
    // The kept copy's path is the notice's last word.
    const auto kept = notice->message.substr(notice->message.rfind(' ') + 1);
    EXPECT_EQ(read_file(kept), "transcribe = { language = \"ja\" } # mine\n");
    EXPECT_EQ(core->settings()->language, "ko");
}

// Told once, by the core that moved the file aside; the next one finds
// nothing wrong.
TEST_F(CoreTest, AnUnreadableLibraryIsSetAsideAndTold)
{
    // The fixture's core is dropped before the broken library is written, so the next create is
    // the first to read it.
    core.reset();
    write_file(dir / "home/data/library.json", "[{\"id\":\"1\",\"video_path\":");
    // The first core sets the file aside and sends a notice; the second finds no library and stays
    // silent.
    for (const bool told : {true, false}) {
        listener = std::make_shared<test::RecordingListener>();
        core = Core::create(std::nullopt, listener);
        const auto calls = listener->calls();
        // Only the first call is checked, since the notice is expected before anything else.
        const auto notice = calls.empty() ? nullptr : std::get_if<Notice>(&calls.front());
        ASSERT_EQ(notice != nullptr, told);
        if (notice) {
            EXPECT_EQ(notice->job_id, std::nullopt);
            EXPECT_TRUE(
                notice->message.starts_with((dir / "home/data/library.json").string() + " could not be read"))
                << notice->message;
        }
        EXPECT_TRUE(core->subtitles().empty());
    }
    std::vector<std::string> kept;
    // Only the set-aside copy is left in home/data, with the original bytes, so no new
    // library.json was written.
    for (const auto& entry : fs::directory_iterator(dir / "home/data"))
        kept.push_back(entry.path().filename());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("library.json.unreadable-")) << kept[0];
    EXPECT_EQ(read_file(dir / "home/data" / kept[0]), "[{\"id\":\"1\",\"video_path\":");
}

TEST_F(CoreTest, BrokenConfigurationFailsTheCallsThatReadIt)
{
    write_file(config_file(), "[transcribe\n");
    const auto settings = core->settings();
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().message.starts_with(config_file().string() + " is not valid: "));
    EXPECT_FALSE(core->save_settings(Preferences{}));
    EXPECT_FALSE(core->set_watched_folders({}));
    // With the file unreadable, the watched list is empty instead of an error.
    EXPECT_TRUE(core->watched_folders().empty());
    const auto readiness = core->readiness();
    EXPECT_FALSE(readiness.ready);
    // No key would repair a broken file, so none is asked for, and the message is the parse error
    // itself.
    EXPECT_EQ(readiness.key_needed, std::nullopt);
    EXPECT_EQ(readiness.message, settings.error().message);
    EXPECT_EQ(read_file(config_file()), "[transcribe\n") << "never overwritten";
}

TEST_F(CoreTest, KeysAndProviders)
{
    const auto has_key = [&](std::string_view id) {
        for (const auto& p : core->providers())
            if (p.id == id) return p.has_key;
        return false;
    };
    const auto providers = core->providers();
    // Eight providers in a fixed order: index 0 only transcribes, and index 7, the custom one,
    // does both and has no default transcribe model.
    ASSERT_EQ(providers.size(), 8u);
    EXPECT_EQ(providers[0].id, "elevenlabs");
    EXPECT_TRUE(providers[0].transcribes);
    EXPECT_FALSE(providers[0].translates);
    EXPECT_TRUE(providers[7].transcribes && providers[7].translates) << "custom";
    EXPECT_EQ(providers[7].transcribe_model, "");

    // Whitespace on both sides is trimmed before storing; the check that "secret-key \n" is absent
    // shows the trailing part was cut.
    ASSERT_TRUE(core->set_key("gemini", "  secret-key \n"));
    EXPECT_TRUE(has_key("gemini"));
    EXPECT_EQ(read_file(dir / "home/config/credentials.toml").find("secret-key \n"), std::string::npos)
        << "stored trimmed";
    // A key of spaces alone trims to empty and removes the stored key.
    ASSERT_TRUE(core->set_key("gemini", "   "));
    EXPECT_FALSE(has_key("gemini"));
}

// The problem for a provider without a key: the message, key_needed set to the id, and no settings
// field to point at.
Problem missing(const char* id)
{
    return {std::string(id) + " needs an API key", id, std::nullopt};
}

TEST_F(CoreTest, ReadinessListsEveryProblemOnce)
{
    const auto prompt = dir / "no-such-prompt.txt";
    // Each config yields its problems in order, transcription before translation, then the
    // fallback, then checks such as the prompt file; readiness' message and key_needed come from
    // the first.
    const struct
    {
        std::string config;
        std::vector<Problem> problems;
    } cases[] = {
        {"", {missing("elevenlabs"), missing("xai")}},
        {"[translate]\nprovider = \"none\"\n", {missing("elevenlabs")}},
        {"[transcribe]\nprovider = \"custom\"\nmodel = \"m\"\n"
         "[translate]\nprovider = \"custom\"\nmodel = \"m\"\n",
         {{"Enter the server address for the custom provider", std::nullopt, "custom_url"}}},
        {"[translate]\nprovider = \"openrouter\"\nfallback = \"deepseek\"\n",
         {missing("elevenlabs"),
          {"Choose a model for OpenRouter", std::nullopt, "translate_model"},
          missing("deepseek")}},
        {"[translate]\nprovider = \"gemini\"\nfallback = \"ollama\"\nprompt_file = \"" + prompt.string() +
             "\"\n",
         {missing("elevenlabs"),
          missing("gemini"),
          {"Choose a model for Ollama (on this computer)", std::nullopt, "fallback_provider"},
          {"Couldn't read " + prompt.string() + ": No such file or directory", std::nullopt, std::nullopt}}},
        {"[transcribe]\nprovider = \"deepseek\"\n[translate]\nprovider = \"none\"\n",
         {{"DeepSeek can't transcribe", std::nullopt, "transcribe_provider"}}},
    };
    for (const auto& c : cases) {
        write_file(config_file(), c.config);
        const auto readiness = core->readiness();
        EXPECT_EQ(readiness.problems, c.problems) << c.config;
        EXPECT_FALSE(readiness.ready);
        EXPECT_EQ(readiness.message, c.problems.front().message);
        EXPECT_EQ(readiness.key_needed, c.problems.front().key_needed);
    }

    // With the transcription key stored, the translation provider and its fallback both lack keys:
    // key_needed is the first, and the last field lists every id needing one.
    ASSERT_TRUE(core->set_key("elevenlabs", "k"));
    write_file(config_file(), "[translate]\nprovider = \"gemini\"\nfallback = \"deepseek\"\n");
    EXPECT_EQ(core->readiness(), (Readiness{false,
                                            "gemini",
                                            "gemini needs an API key",
                                            {missing("gemini"), missing("deepseek")},
                                            {"gemini", "deepseek"}}))
        << "the first key needed, and every other";
    ASSERT_TRUE(core->set_key("deepseek", "k"));
    // Once the fallback has a key the setup is ready, even though the main translator still has
    // none.
    EXPECT_EQ(core->readiness(), (Readiness{true, std::nullopt, "", {}})) << "a usable fallback is enough";
}

TEST_F(CoreTest, MissingFfmpegStopsReadinessAndJobsAlike)
{
    const TempDir empty;
    // PATH and ORVANTA_FFMPEG_DIR both point at an empty directory, so ffmpeg is found in neither
    // place.
    const ScopedEnv path("PATH", empty.path().c_str());
    const ScopedEnv tools("ORVANTA_FFMPEG_DIR", empty.path().c_str());
    const auto readiness = core->readiness();
    // The ffmpeg problem is listed before the key problems, so it becomes the message.
    const std::vector<Problem> want = {
        {"ffmpeg was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR", std::nullopt, std::nullopt},
        missing("elevenlabs"),
        missing("xai"),
    };
    EXPECT_EQ(readiness, (Readiness{false, "elevenlabs", want.front().message, want, {"elevenlabs", "xai"}}));

    write_file(dir / "videos/a.mp4", "x");
    const auto id = core->add((dir / "videos/a.mp4").string(), false);
    ASSERT_TRUE(listener->wait_for([id](const std::vector<ListenerCall>& calls) {
        const auto* job = test::last_report(calls, id);
        return job && std::holds_alternative<JobStatus::Failed>(job->status.state);
    }));
    const auto status = std::get<JobStatus::Failed>(core->jobs().at(0).status.state);
    EXPECT_EQ(status.message, readiness.message) << "a job stops on what readiness shows first";
}

TEST_F(CoreTest, ABrokenCredentialsFileIsToldNotTakenForMissingKeys)
{
    const auto credentials = dir / "home/config/credentials.toml";
    write_file(credentials, "elevenlabs = \"unterminated\n");
    // The store is asked when the core starts.
    core = Core::create(std::nullopt, listener);
    const auto readiness = core->readiness();
    ASSERT_EQ(readiness.problems.size(), 1u) << "told once, for both keys";
    EXPECT_TRUE(readiness.message.starts_with(credentials.string() + " is not valid TOML (line 1"))
        << readiness.message;
    EXPECT_TRUE(readiness.message.ends_with(", so none of its keys can be used")) << readiness.message;
    EXPECT_EQ(readiness.key_needed, std::nullopt) << "storing a key would not help";

    const ScopedEnv elevenlabs("ELEVENLABS_API_KEY", "k");
    const ScopedEnv xai("XAI_API_KEY", "k");
    EXPECT_FALSE(core->set_key("gemini", "k")) << "a file that can't be read is not replaced";
    // Even with the file broken, keys set in the environment make the setup ready.
    EXPECT_TRUE(core->readiness().ready) << "keys from the environment need no file";
}

// Another process's `settings set`, or a hand edit, reaches a front end
// that shows the settings.
TEST_F(CoreTest, ASettingsFileChangedElsewhereIsTold)
{
    // Waits up to 500 ms for a SettingsChanged call.
    const auto told = [&] {
        return listener->wait_for(
            [](const std::vector<test::ListenerCall>& calls) {
                return std::ranges::any_of(calls, [](const test::ListenerCall& call) {
                    return std::holds_alternative<test::SettingsChangedCall>(call);
                });
            },
            std::chrono::milliseconds(500));
    };
    // Written again until heard: the core follows the file from a moment
    // after it starts.
    ASSERT_TRUE(test::eventually(
        [&] {
            write_file(config_file(), "[transcribe]\nlanguage = \"de\"\n");
            return told();
        },
        std::chrono::seconds(10)));
    // The change is read from the file, not from anything the core itself saved.
    EXPECT_EQ(core->settings()->language, "de");
}

TEST_F(CoreTest, WatchedFoldersKeepWhatTheAppCannotSee)
{
    // /old carries recursive = false and added_at = 42, which the app's WatchedFolder cannot hold;
    // /gone is left out of the new list, so it must disappear.
    write_file(config_file(), R"(
[[watch]]
path = "/old"
recursive = false
added_at = 42
[[watch]]
path = "/gone"
)");
    // Taken before the save, so the new folder's added_at can be checked as no earlier.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    // Fields are path, backfill, jav_only; "/old/" still matches /old despite the slash and keeps
    // its recursive and added_at, while /new gets recursive = true and a fresh added_at.
    ASSERT_TRUE(core->set_watched_folders({{"/old/", true, false}, {"/new", false, true}}));
    EXPECT_EQ(core->watched_folders(),
              (std::vector<WatchedFolder>{{"/old/", true, false}, {"/new", false, true}}));
    const auto text = read_file(config_file());
    EXPECT_NE(
        text.find("path = \"/old/\"\nrecursive = false\nbackfill = true\njav_only = false\nadded_at = 42"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("path = \"/new\"\nrecursive = true\nbackfill = false\njav_only = true\nadded_at = "),
              std::string::npos)
        << text;
    // rfind takes the last added_at, which the test expects to be /new's; the 11 skips "added_at =
    // ".
    const auto added_at = std::stoull(text.substr(text.rfind("added_at = ") + 11));
    EXPECT_GE(added_at, before);
    EXPECT_EQ(text.find("/gone"), std::string::npos);
}

TEST_F(CoreTest, JobsFailWithTheKeyTheyNeedAndCanBeRequeuedOrRemoved)
{
    write_file(dir / "videos/a.mp4", "x");
    // link points at videos, so link/./a.mp4 resolves to the same canonical file and add must
    // return the existing id.
    fs::create_directory_symlink(dir / "videos", dir / "link");
    const auto id = core->add((dir / "videos/a.mp4").string(), false);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(core->add((dir / "link/./a.mp4").string(), false), id) << "the same video";

    const auto failed = [id](const std::vector<ListenerCall>& calls) {
        const auto* job = test::last_report(calls, id);
        return job && std::holds_alternative<JobStatus::Failed>(job->status.state);
    };
    ASSERT_TRUE(listener->wait_for(failed));
    const auto status = std::get<JobStatus::Failed>(core->jobs().at(0).status.state);
    // Both missing keys are named in one message and listed, with the first as key_needed.
    EXPECT_EQ(status, (JobStatus::Failed{"Needs API keys for ElevenLabs and xAI",
                                         "elevenlabs",
                                         false,
                                         std::nullopt,
                                         false,
                                         false,
                                         false,
                                         {"elevenlabs", "xai"}}))
        << "every key missing, named at once";
    EXPECT_EQ(core->jobs().at(0).video_path, fs::canonical(dir / "videos/a.mp4").string());

    // Re-adding a failed video puts its job back under the same id.
    const auto before = listener->calls().size();
    EXPECT_EQ(core->add((dir / "videos/a.mp4").string(), false), id);
    const auto calls = listener->calls();
    ASSERT_GT(calls.size(), before);
    // The first call after re-adding reports the job as Queued again; the wait below sees it fail
    // once more.
    EXPECT_EQ(std::get<JobInfo>(calls[before]).status.state, JobStatus::State(JobStatus::Queued{}));
    ASSERT_TRUE(listener->wait_for([&](const auto& all) { return all.size() > before + 1 && failed(all); }));

    // No job has id 999, so these two calls must produce no listener call, while cancelling the
    // real id produces exactly one, its removal.
    core->cancel(999);
    core->retry(999, true);
    const auto quiet = listener->calls().size();
    core->cancel(id);
    EXPECT_TRUE(test::was_removed(listener->calls(), id));
    EXPECT_EQ(listener->calls().size(), quiet + 1) << "unknown ids change nothing";
    EXPECT_TRUE(core->jobs().empty());
    // The removed job's id 1 is not handed out again, so the next job gets 2.
    EXPECT_EQ(core->add((dir / "videos/a.mp4").string(), false), 2u) << "ids are never reused";
}

TEST_F(CoreTest, ListenerMayCallBackIntoTheCore)
{
    std::atomic<int> answered = 0;
    // Every listener call re-enters the core; the test completes only if those calls are answered
    // while the core is reporting.
    listener->on_call = [&](const ListenerCall&) {
        core->jobs();
        core->subtitles();
        ++answered;
    };
    write_file(dir / "v.mkv", "x");
    const auto id = core->add((dir / "v.mkv").string(), false);
    ASSERT_TRUE(listener->wait_for([id](const auto& calls) {
        const auto* job = test::last_report(calls, id);
        return job && std::holds_alternative<JobStatus::Failed>(job->status.state);
    }));
    // The job has failed, so no call is coming; wait for the last to return.
    while (answered.load() < static_cast<int>(listener->calls().size())) std::this_thread::yield();
    // Cleared so that no later call reaches into core while the fixture tears it down.
    listener->on_call = nullptr;
}

} // namespace
} // namespace orvanta
