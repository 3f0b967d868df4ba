// A video becomes an .srt through the public facade, with the real ffmpeg
// and the services faked on 127.0.0.1.

#include "e2e/end_to_end.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EndToEnd;
using test::ListenerCall;
using test::read_file;
using test::stages_of;
using test::write_file;

TEST_F(EndToEnd, SpeechVideoBecomesSubtitlesWithEventsInOrder)
{
    test::make_speech_video(video, "Hello there. This is a test.");
    start();
    // The second argument is false here, so existing subtitles are not replaced; an empty outcome
    // means the job succeeded.
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt);

    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");
    // Listener calls arrive asynchronously, so the test waits for the final library-changed call
    // before inspecting them.
    ASSERT_TRUE(listener->wait_for(
        [](const auto& calls) { return std::holds_alternative<test::LibraryChangedCall>(calls.back()); }));
    const auto calls = listener->calls();
    EXPECT_EQ(stages_of(calls, id), (std::vector<std::string>{"Extracting", "Transcribing", "Saving"}));
    // The last three calls: removed, finished, library changed.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::get<test::Removed>(calls[calls.size() - 3]).id, id);
    const auto& finished = std::get<Subtitle>(calls[calls.size() - 2]);
    EXPECT_EQ(finished.srt_path, fs::canonical(dir / "videos/movie.srt").string());
    EXPECT_TRUE(std::holds_alternative<test::LibraryChangedCall>(calls.back()));
    // The finished subtitle is also the first one the core lists afterwards.
    EXPECT_EQ(core->subtitles().at(0), finished);
    EXPECT_GT(finished.duration_secs, 1.0);
    EXPECT_TRUE(core->jobs().empty());

    const auto upload = stt.server.requests().at(0);
    EXPECT_EQ(upload.header("authorization"), "Bearer stt-key");
    // Either no jobs directory is left or it is empty.
    EXPECT_FALSE(fs::exists(dir / "home/cache/jobs") && !fs::is_empty(dir / "home/cache/jobs"))
        << "the work directory goes once the subtitle is saved";
}

TEST_F(EndToEnd, TranslatesAndKeepsTheOriginalWhenAsked)
{
    test::make_video(video, 3);
    configure("xai", true);
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt);
    // The translated text goes to movie.srt and the original keeps the language suffix in
    // movie.ja.srt.
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nEN: line 1\n");
    EXPECT_EQ(read_file(dir / "videos/movie.ja.srt"), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");
    EXPECT_EQ(stages_of(listener->calls(), id),
              (std::vector<std::string>{"Extracting", "Transcribing", "Translating", "Saving"}));
    EXPECT_EQ(chat.server.requests().at(0).header("authorization"), "Bearer chat-key");
}

TEST_F(EndToEnd, RetryAfterATranslationFailureSkipsWhatIsDone)
{
    test::make_video(video, 151); // room for 150 cues of a second

    configure("xai");
    // 150 cues make two chunks (120 + 30); the second chunk fails once.
    std::atomic<int> chat_requests = 0;
    chat.server.handle([&](const test::ReceivedRequest& request) {
        // Only the second request fails, and its message is shown as "xAI returned 400: bad
        // chunk".
        if (++chat_requests == 2) return test::Reply(400, R"({"error":{"message":"bad chunk"}})");
        return test::translation_reply(request, "EN ");
    });
    stt.server.handle([](const test::ReceivedRequest&) { return test::transcription_reply(150); });
    start();
    const auto id = core->add(video.string(), false);
    const auto failure = outcome(id);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "xAI returned 400: bad chunk");
    EXPECT_EQ(stt.server.requests().size(), 1u);
    EXPECT_EQ(chat_requests.load(), 2);

    const auto before = listener->calls().size();
    core->retry(id, false);
    ASSERT_EQ(outcome(id), std::nullopt);
    EXPECT_EQ(stt.server.requests().size(), 1u) << "no second transcription";
    EXPECT_EQ(chat_requests.load(), 3) << "only the missing chunk is asked for";
    auto after = listener->calls();
    // Calls from the first run are cut off, so only the retry's stages are checked.
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(stages_of(after, id), (std::vector<std::string>{"Translating", "Saving"}));
    const auto srt = read_file(dir / "videos/movie.srt");
    EXPECT_NE(srt.find("EN line 1\n"), std::string::npos);
    // Both the first and the last of the 150 cues are translated after the retry.
    EXPECT_NE(srt.find("EN line 150\n"), std::string::npos);
}

TEST_F(EndToEnd, CancelledSplitRunResumesWithOnlyTheMissingParts)
{
    // Parts of 600, 600 and 1 seconds.
    test::make_video(video, 1201);
    // The handler runs off the test thread, so every access to sent holds this mutex.
    std::mutex mutex;
    std::vector<std::string> sent;
    // The uploaded file is the multipart part named "file"; an empty name means none was found.
    const auto file_of = [](const test::ReceivedRequest& request) {
        for (const auto& part : request.parts)
            if (part.name == "file") return part.file_name;
        return std::string();
    };
    stt.server.handle([&](const test::ReceivedRequest& request) {
        const auto file = file_of(request);
        std::lock_guard lock(mutex);
        sent.push_back(file);
        // The second part hangs until the run is cancelled.
        return file == "part-0001.mp3" ? test::transcription_reply(1).stalled(60s)
                                       : test::transcription_reply(1);
    });
    start();
    const auto id = core->add(video.string(), false);
    // All three parts are sent before the run is cancelled.
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return sent.size() == 3;
    }));
    ASSERT_TRUE(listener->wait_for([&](const auto& calls) {
        const auto* job = test::last_report(calls, id);
        const auto* w = job ? std::get_if<JobStatus::Working>(&job->status.state) : nullptr;
        // Both parts that answer are done (in either order); the second hangs.
        return w && w->stage == JobStage::Transcribing && w->fraction.value_or(0) > 0.6;
    }));
    core->cancel(id);
    ASSERT_EQ(outcome(id), std::nullopt);
    EXPECT_TRUE(core->jobs().empty());
    {
        std::lock_guard lock(mutex);
        // Sorting fixes the order of the first three uploads, which may arrive in any order; the
        // resend is appended after them.
        std::sort(sent.begin(), sent.end());
    }

    // Run it again: only the part that never finished is sent.
    stt.server.handle([&](const test::ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        sent.push_back(file_of(request));
        return test::transcription_reply(1, "again");
    });
    ASSERT_EQ(outcome(core->add(video.string(), false)), std::nullopt);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"part-0000.mp3", "part-0001.mp3", "part-0002.mp3", "part-0001.mp3"}));
    // Each part's cues are shifted by its start, 600 s and 1200 s, so the resent middle part's cue
    // lands at 00:10:00,500.
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n\n"
                                                   "2\n00:10:00,500 --> 00:10:01,500\nagain 1\n\n"
                                                   "3\n00:20:00,500 --> 00:20:01,500\nline 1\n");
}

TEST_F(EndToEnd, ReleasedCoreResumesFromTheWorkDirectoryUnlessTheVideoChanged)
{
    test::make_video(video, 3);
    configure("xai");
    // A one-minute answer delay keeps the first run inside translation when the core is released.
    chat.delay_ms = 60'000;
    start();
    core->add(video.string(), false);
    ASSERT_TRUE(test::eventually([&] { return chat.requests() > 0; }));
    core.reset(); // quitting in the middle of translation
    EXPECT_EQ(stt.uploads(), 1);

    chat.delay_ms = 0;
    // A new core starts over the same home and finds the work directory of the interrupted run.
    start();
    ASSERT_EQ(subtitle(video), std::nullopt);
    EXPECT_EQ(stt.uploads(), 1) << "the transcript was reused";

    // A touched video starts afresh (and may replace its own subtitles).
    fs::last_write_time(video, fs::last_write_time(video) + 1h);
    // The touched time no longer matches the manifest, so the audio is uploaded again; true lets
    // the run overwrite the .srt saved before.
    ASSERT_EQ(subtitle(video, true), std::nullopt);
    EXPECT_EQ(stt.uploads(), 2);
}

TEST_F(EndToEnd, FailuresCarryTheirMessageKeyAndSubtitleFlag)
{
    test::make_video(video, 2);
    start();
    // A person's own file, not one this run recorded, so the job fails.
    write_file(dir / "videos/movie.srt", "mine\n");
    auto failure = subtitle(video);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (JobStatus::Failed{"subtitles already exist at " +
                                               fs::canonical(dir / "videos/movie.srt").string(),
                                           std::nullopt, true, std::nullopt, false, false}));
    const auto id = core->jobs().at(0).id;
    // Retrying with replace set overwrites "mine" with the generated subtitles.
    core->retry(id, true);
    ASSERT_EQ(outcome(id), std::nullopt);
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");

    // The fake speech service now answers 401.
    stt.fail_status = 401;
    failure = subtitle(video, true);
    ASSERT_TRUE(failure);
    // Refused after the audio was extracted: trying again starts from it.
    EXPECT_EQ(*failure, (JobStatus::Failed{"OpenAI returned 401: refused by the fake",
                                           "openai",
                                           false,
                                           std::nullopt,
                                           true,
                                           false,
                                           false,
                                           {"openai"}}));
}

TEST_F(EndToEnd, UnwritableVideoFolderGetsSubtitlesInTheFallbackFolder)
{
    test::make_video(video, 2);
    // A directory in the subtitle's place makes the write fail even for root,
    // as a read-only folder would for a user.
    fs::create_directories(dir / "videos/movie.srt/x");
    start();
    ASSERT_EQ(subtitle(video), std::nullopt);
    const auto saved = core->subtitles().at(0).srt_path;
    // The fallback name starts with the video's stem followed by a dash.
    EXPECT_TRUE(saved.starts_with((dir / "home/data/subtitles/movie-").string())) << saved;
    EXPECT_EQ(read_file(saved), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");
}

// The second video arrives while the first is already with the service; its
// audio is still extracted before its turn, so its run starts transcribing.
TEST_F(EndToEnd, VideoAddedDuringARunIsExtractedAheadOfItsTurn)
{
    const auto second = two_short_videos();
    // A one-second delay keeps the first job with the service while the second is added.
    stt.delay_ms = 1'000;
    start();
    const auto first_id = core->add(video.string(), false);
    ASSERT_TRUE(test::eventually([&] { return stt.server.requests().size() == 1; }));
    const auto second_id = core->add(second.string(), false);
    ASSERT_EQ(outcome(first_id), std::nullopt);
    ASSERT_EQ(outcome(second_id), std::nullopt);
    EXPECT_EQ(stages_of(listener->calls(), first_id),
              (std::vector<std::string>{"Extracting", "Transcribing", "Saving"}));
    // The second job's stages begin at Transcribing, since its audio was already extracted.
    EXPECT_EQ(stages_of(listener->calls(), second_id), (std::vector<std::string>{"Transcribing", "Saving"}));
}

TEST_F(EndToEnd, CancellingThePreparedJobRemovesItAtOnce)
{
    const auto second = two_short_videos();
    // A one-minute delay keeps the first job with the service, so the second is still waiting when
    // it is cancelled.
    stt.delay_ms = 60'000;
    start();
    const auto first_id = core->add(video.string(), false);
    const auto second_id = core->add(second.string(), false);
    ASSERT_TRUE(test::eventually([&] { return stt.server.requests().size() == 1; }));
    core->cancel(second_id);
    // The removal is reported at once, with no waiting on the listener.
    EXPECT_TRUE(test::was_removed(listener->calls(), second_id));
    EXPECT_EQ(core->jobs().size(), 1u);
    core->cancel(first_id);
    // The cancelled first job gets up to 10 seconds to end, and it leaves no subtitle behind.
    ASSERT_EQ(outcome(first_id, 10s), std::nullopt);
    EXPECT_TRUE(core->jobs().empty());
    EXPECT_FALSE(fs::exists(dir / "videos/movie.srt"));
}

} // namespace
} // namespace orvanta
