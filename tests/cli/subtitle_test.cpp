/*
 * Runs the CLI end to end as a child process against fake transcription and chat services
 * listening on 127.0.0.1. One short spoken video is made per suite and copied for each test. Each
 * test points a provider at a fake through environment variables and `settings set`, then runs
 * `subtitle` plain or with --json. It checks the exit status, stderr, the written .srt, the JSON
 * lines and the library. Before every test the fixture writes a config with the classic layout,
 * which the exact output strings below depend on.
 */
#include "cli_fixture.hpp"

#include "fakes/services.hpp"
#include "support/listener.hpp"
#include "support/media.hpp"

#include <csignal>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Answers only the speech-to-text path, with two timed words; any other path gets a 404, so a
// wrong request shows up as a failed job.
Reply elevenlabs_words(const ReceivedRequest& request)
{
    if (request.path != "/speech-to-text") return Reply(404, "unexpected path " + request.path);
    return Reply(200, R"({"words": [{"text": "Hello", "start": 0.2, "end": 0.6},
                                     {"text": "there", "start": 0.7, "end": 1.1}]})");
}

// Returns one phrase as JSON text nested inside candidates, content and parts, so the client must
// parse the reply text a second time.
Reply gemini_phrases(const ReceivedRequest& request)
{
    if (!request.path.ends_with(":generateContent")) return Reply(404, "unexpected path " + request.path);
    const Json phrases = Json::array({{{"start", 0.2}, {"end", 1.1}, {"text", "Hello there"}}});
    const Json reply{{"candidates", {{{"content", {{"parts", {{{"text", phrases.dump()}}}}}}}}}};
    return Reply(200, reply.dump());
}

// Runs the CLI against services faked on 127.0.0.1, with a spoken video made
// once for all the tests.
class SubtitleTest : public CliTest
{
  protected:
    // The video is made once per suite; the static pointer is shared by all tests and freed in
    // TearDownTestSuite.
    static void SetUpTestSuite()
    {
        speech_dir = new TempDir;
        make_speech_video(*speech_dir / "speech.mp4", "Hello there. This is a test.");
    }
    static void TearDownTestSuite()
    {
        delete speech_dir;
        speech_dir = nullptr;
    }

    // The exact texts these tests expect were written for the classic layout.
    void SetUp() override { write_file(config_file(), "[output]\nlayout = \"classic\"\n"); }

    // A copy of the spoken video under a name of its own.
    std::string video(const std::string& name) const
    {
        const auto path = videos / name;
        // copy_file throws if the target exists, so each name can be used only once per test.
        fs::copy_file(*speech_dir / "speech.mp4", path);
        return path.string();
    }

    static std::string srt_of(const std::string& video)
    {
        // Subtitles are expected beside the video, with the extension swapped to .srt.
        return fs::path(video).replace_extension(".srt").string();
    }

    // Transcription through an OpenAI-compatible fake, translation off.
    void use_openai(const FakeTranscriptionService& service)
    {
        // Points the openai provider at the fake by base URL; with translation off, the srt holds
        // the transcription alone.
        env.set("OPENAI_API_KEY", "sk-openai").set("ORVANTA_OPENAI_BASE_URL", service.base_url());
        ASSERT_EQ(cli({"settings", "set", "transcribe_provider", "openai"}).status, 0);
        ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    }

    // Translation through the default provider, pointed at a chat fake.
    void translate_with(const FakeChatService& chat)
    {
        // With xai translating against the chat fake, each srt line gains an "EN: " prefix, as the
        // expected files below show.
        env.set("XAI_API_KEY", "sk-xai").set("ORVANTA_XAI_BASE_URL", chat.base_url());
        ASSERT_EQ(cli({"settings", "set", "translate_provider", "xai"}).status, 0);
    }

    // Reads a `--json` run's lines until its job reports `stage`.
    static bool reaches_stage(Process& run, std::string_view stage)
    {
        // Returns false if the process closes its output before reaching the stage; the callers
        // assert against that.
        while (const auto line = run.read_line())
            if (Json::parse(*line)["stage"] == stage) return true;
        return false;
    }

    static TempDir* speech_dir;
};

TempDir* SubtitleTest::speech_dir = nullptr;

TEST_F(SubtitleTest, EachServiceWithASettableAddressTurnsSpeechIntoSubtitles)
{
    FakeServer elevenlabs, gemini;
    elevenlabs.handle(elevenlabs_words);
    gemini.handle(gemini_phrases);
    FakeTranscriptionService openai, custom;
    env.set("ELEVENLABS_API_KEY", "sk-eleven")
        .set("ORVANTA_ELEVENLABS_BASE_URL", elevenlabs.url(""))
        .set("GEMINI_API_KEY", "sk-gemini")
        .set("ORVANTA_GEMINI_BASE_URL", gemini.url(""))
        .set("OPENAI_API_KEY", "sk-openai")
        .set("ORVANTA_OPENAI_BASE_URL", openai.base_url());
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
    ASSERT_EQ(cli({"settings", "set", "custom_url", custom.base_url()}).status, 0);
    // Clears the model first so each case sets its own; only custom needs one.
    ASSERT_EQ(cli({"settings", "set", "transcribe_model", ""}).status, 0);

    struct Case
    {
        std::string provider;
        std::string model; // the custom server has no default model
        std::string text;
        std::function<std::size_t()> requests;
        std::string key_header;
    };
    // Each case names the fake that should see exactly one request and the header that carries its
    // key. Custom uses no key, so its header is empty and is not checked.
    const Case cases[] = {
        {"elevenlabs", "", "Hello there", [&] { return elevenlabs.requests().size(); }, "xi-api-key"},
        {"gemini", "", "Hello there", [&] { return gemini.requests().size(); }, "x-goog-api-key"},
        {"openai", "", "line 1", [&] { return openai.server.requests().size(); }, "authorization"},
        {"custom", "whisper-test", "line 1", [&] { return custom.server.requests().size(); }, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(cli({"settings", "set", "transcribe_provider", c.provider}).status, 0);
        ASSERT_EQ(cli({"settings", "set", "transcribe_model", c.model}).status, 0);
        // A new copy per provider, because an existing srt would stop the job.
        const auto clip = video(c.provider + ".mp4");
        const auto outcome = cli({"subtitle", clip});
        EXPECT_EQ(outcome.status, 0) << c.provider << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << c.provider;
        EXPECT_TRUE(has(outcome.out, "Wrote " + srt_of(clip) + "\n")) << outcome.out;
        EXPECT_TRUE(has(read_file(srt_of(clip)), c.text + "\n")) << c.provider;
        EXPECT_EQ(c.requests(), 1u) << c.provider;
    }
    // Each key must go in its provider's own header; the openai fake gets the Bearer form.
    EXPECT_EQ(elevenlabs.requests().front().header("xi-api-key"), "sk-eleven");
    EXPECT_EQ(gemini.requests().front().header("x-goog-api-key"), "sk-gemini");
    EXPECT_EQ(openai.server.requests().front().header("authorization"), "Bearer sk-openai");
    // Four successful runs give four library entries.
    EXPECT_EQ(Json::parse(cli({"library", "--json"}).out).size(), 4u);
}

TEST_F(SubtitleTest, JsonLinesFollowTheJobThroughEveryStageToItsLibraryEntry)
{
    FakeTranscriptionService openai;
    FakeChatService chat;
    use_openai(openai);
    translate_with(chat);
    const auto clip = video("clip.mp4");

    const auto outcome = cli({"subtitle", "--json", clip});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read_file(srt_of(clip)), "1\n00:00:00,500 --> 00:00:01,500\nEN: line 1\n");
    EXPECT_EQ(chat.requests(), 1);

    // Each line is one JSON object: at least a queued line, working lines, a removed line and a
    // finished line.
    const auto lines = json_lines(outcome.out);
    ASSERT_GE(lines.size(), 4u);
    const auto id = lines.front()["id"];
    EXPECT_EQ(lines.front()["status"], "queued");
    std::vector<std::string> stages;
    for (const auto& line : lines)
        if (line["event"] == "job" && line["status"] == "working") {
            EXPECT_EQ(line["id"], id);
            const auto stage = line["stage"].get<std::string>();
            // Working lines repeat while a stage reports progress, so only changes of stage are
            // kept.
            if (stages.empty() || stages.back() != stage) stages.push_back(stage);
        }
    EXPECT_EQ(stages, (std::vector<std::string>{"extracting", "transcribing", "translating", "saving"}));

    const auto library = Json::parse(cli({"library", "--json"}).out);
    ASSERT_EQ(library.size(), 1u);
    // The job's removed line comes just before the finished line, which is last.
    EXPECT_EQ(lines[lines.size() - 2], (Json{{"event", "removed"}, {"id", id}}));
    const auto& finished = lines.back();
    EXPECT_EQ(finished["event"], "finished");
    // Paths in events are canonical, so they are compared with fs::canonical of the copy.
    EXPECT_EQ(finished["video"], fs::canonical(clip).string());
    EXPECT_EQ(finished["srt"], srt_of(fs::canonical(clip).string()));
    EXPECT_NEAR(finished["duration_secs"].get<double>(), library[0]["duration_secs"].get<double>(), 1e-9);
    EXPECT_GT(finished["duration_secs"].get<double>(), 1.0);
    EXPECT_EQ(finished["id"], library[0]["id"]);
}

TEST_F(SubtitleTest, AnExistingSubtitleStopsTheJobUnlessReplaced)
{
    FakeTranscriptionService openai;
    use_openai(openai);
    const auto clip = video("clip.mp4");
    // The first run writes the srt; it is then overwritten by hand, so the second run finds a file
    // it did not write.
    ASSERT_EQ(cli({"subtitle", clip}).status, 0);
    write_file(srt_of(clip), "1\n00:00:00,000 --> 00:00:01,000\nmine\n");

    const auto again = cli({"subtitle", "--json", clip});
    // A failed job exits with 1. The fix hint goes to stderr even with --json, while stdout holds
    // the JSON failure.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "clip.mp4: subtitles already exist at " + srt_of(fs::canonical(clip).string()) +
                             " (run again with --replace to overwrite it)\n");
    const auto failure = json_lines(again.out).back();
    EXPECT_EQ(failure["status"], "failed");
    EXPECT_EQ(failure["already_subtitled"], true);
    EXPECT_EQ(failure["key_needed"], nullptr);
    // The hand-written file is left untouched.
    EXPECT_TRUE(has(read_file(srt_of(clip)), "mine"));

    const auto replaced = cli({"subtitle", "--replace", clip});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read_file(srt_of(clip)), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");
}

TEST_F(SubtitleTest, CtrlCDuringTranslationStopsAndTheNextRunResumes)
{
    FakeTranscriptionService openai;
    FakeChatService chat;
    use_openai(openai);
    translate_with(chat);
    // The chat fake holds its reply for a minute, so the job is still translating when SIGINT
    // arrives.
    chat.delay_ms = 60'000;
    const auto clip = video("clip.mp4");

    auto run = start({"subtitle", "--json", clip});
    ASSERT_TRUE(reaches_stage(run, "translating"));
    // Waits until the translation request has reached the fake, not just until the stage line was
    // printed.
    ASSERT_TRUE(eventually([&] { return chat.requests() > 0; }, std::chrono::seconds(20)));
    run.signal(SIGINT);
    const auto stopped = run.finish(std::chrono::seconds(20));
    // 130 is 128 plus the SIGINT number, the usual exit status for an interrupted process.
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_TRUE(has(stopped.err, "Stopping"));
    const auto last = json_lines(stopped.out).back();
    EXPECT_EQ(last["event"], "removed");
    EXPECT_FALSE(fs::exists(srt_of(clip)));
    // The work directory under the cache survives the stop, and the next run picks up from it.
    EXPECT_FALSE(fs::is_empty(home / "cache" / "jobs")) << "the work directory stays";
    EXPECT_EQ(openai.uploads(), 1);

    chat.delay_ms = 0;
    const auto resumed = cli({"subtitle", clip});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // The upload count stays at 1: the resumed run reuses the stored transcription and only
    // translates.
    EXPECT_EQ(openai.uploads(), 1) << "transcription was not repeated";
    EXPECT_EQ(read_file(srt_of(clip)), "1\n00:00:00,500 --> 00:00:01,500\nEN: line 1\n");
}

// Two real processes on one video: the second is turned away at once and
// nothing is paid for twice.
TEST_F(SubtitleTest, ASecondProcessLeavesAVideoInWorkAlone)
{
    FakeTranscriptionService openai;
    use_openai(openai);
    // A 2 s delay keeps the first process transcribing while the second one starts.
    openai.delay_ms = 2'000;
    const auto clip = video("clip.mp4");

    auto first = start({"subtitle", "--json", clip});
    ASSERT_TRUE(reaches_stage(first, "transcribing"));
    const auto second = cli({"subtitle", clip});
    EXPECT_EQ(second.status, 1);
    // The second run fails at once instead of waiting, and the fake sees only one upload in all.
    EXPECT_EQ(second.err, "clip.mp4: Another Orvanta process is already working on this video\n");
    EXPECT_EQ(first.finish().status, 0);
    EXPECT_EQ(openai.uploads(), 1);
}

TEST_F(SubtitleTest, EveryFileWrittenIsNamed)
{
    FakeTranscriptionService openai;
    FakeChatService chat;
    use_openai(openai);
    translate_with(chat);
    // keep_original also writes the untranslated subtitles to a .ja.srt copy, named both in the
    // Wrote line and in a line of its own.
    ASSERT_EQ(cli({"settings", "set", "keep_original", "true"}).status, 0);
    const auto clip = video("clip.mp4");
    const auto outcome = cli({"subtitle", clip});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto canonical = fs::canonical(clip);
    const auto copy = fs::path(canonical).replace_extension("ja.srt").string();
    EXPECT_TRUE(outcome.out.ends_with("Wrote " + srt_of(canonical.string()) + " and " + copy +
                                      "\nAlso wrote the untranslated subtitles to " + copy + "\n"))
        << outcome.out;
}

// The first upload of each video is turned away; the second is answered.
TEST_F(SubtitleTest, AWaitBeforeSendingAgainIsToldAsItHappens)
{
    FakeServer service;
    std::atomic<int> uploads = 0;
    // Odd-numbered uploads get a 503 with Retry-After 0.2, so the two videos below need four
    // uploads in all.
    service.handle([&](const ReceivedRequest&) {
        if (++uploads % 2 == 1) return Reply(503, "busy").header("Retry-After", "0.2");
        return transcription_reply(1);
    });
    env.set("OPENAI_API_KEY", "sk-openai").set("ORVANTA_OPENAI_BASE_URL", service.url("/v1"));
    ASSERT_EQ(cli({"settings", "set", "transcribe_provider", "openai"}).status, 0);
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);

    const auto plain_clip = video("plain.mp4");
    const auto plain = cli({"subtitle", plain_clip});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The plain run prints the wait as it happens, with the seconds and a reason taken from the
    // status.
    EXPECT_TRUE(has(plain.out, "plain.mp4: waiting 0.2 s: the service is busy (503)\n")) << plain.out;

    const auto json_clip = video("json.mp4");
    const auto json = cli({"subtitle", "--json", json_clip});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto lines = json_lines(json.out);
    const auto waiting =
        std::ranges::find(lines, Json("waiting"), [](const Json& line) { return line["event"]; });
    ASSERT_NE(waiting, lines.end()) << json.out;
    EXPECT_EQ(*waiting, (Json{{"event", "waiting"},
                              {"id", lines.front()["id"]},
                              {"video", fs::canonical(json_clip).string()},
                              {"seconds", 0.2},
                              {"reason", "the service is busy (503)"}}));
    EXPECT_EQ(lines.back()["event"], "finished") << "the job went on after its wait";
    // Two videos, each turned away once and then answered once.
    EXPECT_EQ(uploads, 4);
}

// Several videos end with what became of them, failures told again; one
// video, or JSON, has nothing to add.
TEST_F(SubtitleTest, SeveralVideosEndWithASummary)
{
    FakeTranscriptionService openai;
    use_openai(openai);
    const auto clip = video("clip.mp4");
    const auto taken = video("taken.mp4");
    write_file(srt_of(taken), "mine\n");
    write_file(videos / "notes.txt", "hello");

    // One video is written, one fails on its existing srt, and the text file is skipped as not a
    // video; any failure makes the exit status 1.
    const auto several = cli({"subtitle", clip, taken, (videos / "notes.txt").string()});
    EXPECT_EQ(several.status, 1);
    const auto failure = "taken.mp4: subtitles already exist at " + fs::canonical(srt_of(taken)).string() +
                         " (run again with --replace to overwrite it)";
    EXPECT_TRUE(has(several.err, failure + "\n")) << several.err;
    // The summary ends stdout and repeats each failure indented by two spaces.
    EXPECT_TRUE(several.out.ends_with("Done: 1 written, 1 failed, 1 skipped\n  " + failure + "\n"))
        << several.out;

    // With --json no summary is printed, even for two videos.
    const auto json = cli({"subtitle", "--json", "--replace", clip, taken});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_FALSE(has(json.out, "Done:"));
    fs::remove(srt_of(clip));
    // A single video prints no summary; its srt is removed first so that the run does not fail.
    EXPECT_FALSE(has(cli({"subtitle", clip}).out, "Done:"));
}

TEST_F(SubtitleTest, ARefusedKeyNamesTheProviderToFix)
{
    FakeTranscriptionService openai;
    use_openai(openai);
    // The fake refuses every request with 401.
    openai.fail_status = 401;
    const auto clip = video("clip.mp4");

    const auto outcome = cli({"subtitle", "--json", clip});
    EXPECT_EQ(outcome.status, 1);
    const auto failure = json_lines(outcome.out).back();
    EXPECT_EQ(failure["status"], "failed");
    EXPECT_EQ(failure["key_needed"], "openai");
    EXPECT_EQ(failure["already_subtitled"], false);
    // The service's status code appears in the message.
    EXPECT_TRUE(has(failure["message"].get<std::string>(), "401")) << failure;
    EXPECT_TRUE(has(outcome.err, "(store a key with: orvanta-cli key set openai)")) << outcome.err;
    // The key's value must not appear on either stream.
    EXPECT_FALSE(has(outcome.out + outcome.err, "sk-openai"));
}

} // namespace
} // namespace orvanta::test
