/*
 * Checks the wording of messages in edge cases. A settings file or folder that cannot be read is
 * reported once, with its path and the system's error text, whatever command is run. Names
 * carrying terminal control bytes are printed harmlessly, while JSON output keeps them intact. An
 * ffmpeg failure is cut down to its message. Work kept after a failed service call is listed by
 * cache, kept by a plain clear while it can still be resumed, removed once subtitles exist, and
 * left alone even by clear --all while its job is running.
 */
#include "cli_fixture.hpp"

#include "fakes/fake_server.hpp"
#include "support/media.hpp"

#include <functional>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST_F(CliTest, FileFailuresNameTheFileAndWhatWasBeingDoneOnce)
{
    // Empty files are enough, because the expected error holds only the settings message and no
    // file is reported.
    for (const auto& clip : {"a.mp4", "b.mp4", "c.mp4"}) write_file(videos / clip, "");
    const Args several = {"subtitle", (videos / "a.mp4").string(), (videos / "b.mp4").string(),
                          (videos / "c.mp4").string()};
    struct Case
    {
        std::string name;
        std::function<void()> break_it;
        std::string message;
    };
    // Each case damages the config location: a folder where the file belongs, or a file where its
    // folder belongs. The system's error text follows the path.
    const Case cases[] = {
        {"settings file is a folder", [&] { fs::create_directories(config_file()); },
         "Could not read " + config_file().string() + ": Is a directory"},
        {"settings folder is a file", [&] { write_file(home / "config", "not a folder"); },
         "Could not read " + config_file().string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        // The config folder is cleared before each case, so the damage from one case does not
        // carry into the next.
        fs::remove_all(home / "config");
        c.break_it();
        // Three commands hit the same fault. The message appears exactly once, even with three
        // videos given.
        for (const auto& args : {Args{"settings"}, Args{"settings", "set", "language", "en"}, several}) {
            const auto outcome = cli(args);
            EXPECT_EQ(outcome.status, 1) << c.name << ": " << args[0];
            EXPECT_EQ(outcome.err, c.message + "\n") << c.name << ": " << args[0];
        }
    }
}

TEST_F(CliTest, NamesFromOutsideCannotDriveTheTerminal)
{
    // A folder name carrying terminal control bytes, which are stored as given.
    const auto folder = videos / "a\x1b]0;owned\x07 b\x1b[2J";
    fs::create_directories(folder);
    const auto added = cli({"folders", "add", folder.string()});
    ASSERT_EQ(added.status, 0) << added.err;
    const auto listed = cli({"folders"});
    // A file name with control bytes, including a two-byte one, reaches standard error through the
    // not-a-video skip message.
    const auto skipped = cli({"subtitle", (videos / "x\x1b[31m\xc2\x9b.txt").string()});
    for (const auto& text : {added.out, listed.out, skipped.err}) {
        EXPECT_FALSE(has(text, "\x1b")) << text;
        EXPECT_FALSE(has(text, "\x07")) << text;
        EXPECT_FALSE(has(text, "\xc2\x9b")) << text;
    }
    // Each control byte is shown as a space, and the rest of the name is kept.
    EXPECT_TRUE(has(listed.out, "a ]0;owned  b [2J")) << listed.out;
    // Scripts still get the names as they are.
    EXPECT_EQ(Json::parse(cli({"folders", "--json"}).out)[0]["path"], folder.string());
}

TEST_F(CliTest, FfmpegsComplaintReadsAsASentence)
{
    const auto clip = videos / "broken.mp4";
    // 5000 bytes of filler are no video, so ffmpeg fails while reading the input.
    write_file(clip, std::string(5000, 'x'));
    env.set("ELEVENLABS_API_KEY", "sk-test").set("ORVANTA_ELEVENLABS_BASE_URL", "http://127.0.0.1:9");
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    const auto outcome = cli({"subtitle", clip.string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(has(outcome.err, "broken.mp4: ")) << outcome.err;
    EXPECT_TRUE(has(outcome.err, "Invalid data found when processing input")) << outcome.err;
    // ffmpeg's context prefix with its pointer value is dropped, leaving a plain sentence.
    EXPECT_FALSE(has(outcome.err, " @ 0x")) << outcome.err;
    // The run failed before any work was kept, so no "continues" notice is given.
    EXPECT_FALSE(has(outcome.err, "continues")) << "nothing was kept to continue from: " << outcome.err;
}

// A service that answers with a gateway's HTML page fails the job after its
// audio was extracted: the message gives the page's title, not the page,
// the work is kept for the next run, and `cache` shows and clears it.
TEST_F(CliTest, KeptWorkIsListedResumedAndClearedWhenNothingWillResumeIt)
{
    FakeServer service;
    // Every request gets a 400 HTML page with a long body, and the error must carry only the page
    // title.
    service.handle([](const ReceivedRequest&) {
        return Reply(400,
                     "<!DOCTYPE html><html><head><title>400 Bad Request</title></head><body>" +
                         std::string(4000, 'x') + "</body></html>",
                     "text/html");
    });
    env.set("ELEVENLABS_API_KEY", "sk-test").set("ORVANTA_ELEVENLABS_BASE_URL", service.url(""));
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    const auto clip = videos / "clip.mp4";
    make_video(clip, 2);

    // Nothing is kept before the first run.
    EXPECT_EQ(cli({"cache"}).out, "No work folders are kept.\n");
    const auto failed = cli({"subtitle", clip.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "clip.mp4: ElevenLabs returned 400: 400 Bad Request. The next run continues where "
                          "this one stopped.\n");

    auto kept = Json::parse(cli({"cache", "--json"}).out);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["video_path"], fs::canonical(clip).string());
    EXPECT_EQ(kept[0]["state"], "resumable");
    // The kept folder holds the extracted audio, which is well over 10,000 bytes.
    EXPECT_GT(kept[0]["bytes"].get<std::uint64_t>(), 10'000u);
    const auto table = cli({"cache"}).out;
    EXPECT_TRUE(has(table, "resumable")) << table;
    EXPECT_TRUE(has(table, fs::canonical(clip).string())) << table;

    // A plain clear keeps a resumable folder and counts it as kept rather than removed.
    const auto kept_run = cli({"cache", "clear"});
    EXPECT_EQ(kept_run.status, 0);
    EXPECT_TRUE(has(kept_run.out, "Removed 0 work folders")) << kept_run.out;
    EXPECT_TRUE(has(kept_run.out, "Kept 1 ")) << kept_run.out;
    EXPECT_TRUE(fs::exists(kept[0]["path"].get<std::string>()));

    // Subtitles made meanwhile (by hand, say): nothing will resume it now.
    write_file(videos / "clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    // A subtitle file beside the video turns the state to subtitled, and clear then removes the
    // folder.
    EXPECT_EQ(Json::parse(cli({"cache", "--json"}).out)[0]["state"], "subtitled");
    const auto cleared = cli({"cache", "clear"});
    EXPECT_TRUE(has(cleared.out, "Removed 1 work folder (")) << cleared.out;
    EXPECT_FALSE(fs::exists(kept[0]["path"].get<std::string>()));
    EXPECT_EQ(cli({"cache"}).out, "No work folders are kept.\n");
}

TEST_F(CliTest, ClearingAllLeavesTheWorkOfARunningJob)
{
    FakeServer service;
    // Each reply stalls for 20 seconds, holding the job in its transcribing stage while cache
    // runs.
    service.handle([](const ReceivedRequest&) { return Reply(200, "{}").stalled(std::chrono::seconds(20)); });
    env.set("ELEVENLABS_API_KEY", "sk-test").set("ORVANTA_ELEVENLABS_BASE_URL", service.url(""));
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    const auto clip = videos / "clip.mp4";
    make_video(clip, 2);
    auto run = start({"subtitle", "--json", clip.string()});
    // Reads the JSON progress lines until the transcribing stage, by which point the job's work
    // folder exists.
    while (const auto line = run.read_line())
        if (Json::parse(*line)["stage"] == "transcribing") break;

    // Even --all skips the folder of a running job, which stays listed afterwards.
    const auto cleared = cli({"cache", "clear", "--all"});
    EXPECT_TRUE(has(cleared.out, "Removed 0 work folders")) << cleared.out;
    EXPECT_TRUE(has(cleared.out, "Skipped 1 ")) << cleared.out;
    EXPECT_EQ(Json::parse(cli({"cache", "--json"}).out).size(), 1u);
}

} // namespace
} // namespace orvanta::test
