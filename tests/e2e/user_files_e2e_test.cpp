// What the user owns survives whatever path a job takes, and nothing is paid
// for twice: subtitles placed by hand or by an earlier job, folders that
// cannot take a file, videos cut short, services with absurd times.

#include "e2e/end_to_end.hpp"
#include "support/tmpfs.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EndToEnd;
using test::ListenerCall;
using test::read_file;
using test::write_file;

// Runs whole subtitle jobs through the EndToEnd fixture and checks what each leaves on disk, along
// with the test services' upload and request counts. Together these show that subtitles already
// beside a video are kept, that unwritable folders, overlong names and cut-short videos are caught
// before any upload, and that out-of-range segment times are clamped. Most tests make a short
// video, call start(), queue a job with core->add or run one with subtitle(), then read outcome(),
// where std::nullopt means success. line_1 is the text a successful untranslated job is expected
// to write.
constexpr std::string_view line_1 = "1\n00:00:00,500 --> 00:00:01,500\nline 1\n";

// Adds two helpers to EndToEnd: one tells whether a failure was the already-subtitled kind, and
// one builds a read-only video folder for the tests that need a write beside the video to fail.
class UserFiles : public EndToEnd
{
  protected:
    // True only for a failure marked already_subtitled; success (an empty optional) or any other
    // failure gives false.
    bool already_subtitled(const std::optional<JobStatus::Failed>& failure) const
    {
        return failure && failure->already_subtitled;
    }

    // A read-only folder holding `video` (and whatever `fill` writes first).
    std::unique_ptr<test::Tmpfs> read_only_videos(const std::function<void()>& fill = [] {})
    {
        // Mounts a 1 MiB (1 << 20 bytes) tmpfs over the video's folder so that folder alone can
        // later be made read-only; nullptr means mounting was not allowed, and callers then skip.
        auto tmpfs = std::make_unique<test::Tmpfs>(video.parent_path(), 1 << 20);
        if (!tmpfs->mounted()) return nullptr;
        // The video and whatever fill writes go in while the mount is still writable;
        // read_only(true) afterwards freezes them as they are.
        test::make_video(video, 2);
        fill();
        if (!tmpfs->read_only(true)) return nullptr;
        return tmpfs;
    }
};

// clip.mkv and clip.mp4 share the stem clip and so the same clip.srt; the second job must see what
// the first wrote and fail as already subtitled.
TEST_F(UserFiles, VideosWithTheSameNameNeverShareASubtitle)
{
    const auto mkv = dir / "videos/clip.mkv";
    const auto mp4 = dir / "videos/clip.mp4";
    test::make_video(mkv, 2);
    test::make_video(mp4, 2);
    stt.delay_ms = 500; // the second is prepared ahead while the first is with the service
    start();
    const auto first = core->add(mkv.string(), false);
    const auto second = core->add(mp4.string(), false);
    ASSERT_EQ(outcome(first), std::nullopt);
    EXPECT_TRUE(already_subtitled(outcome(second)));
    EXPECT_EQ(stt.uploads(), 1) << "the second failed before it was paid for";
    EXPECT_EQ(read_file(dir / "videos/clip.srt"), line_1);
}

// A subtitle that appears beside the video while a job is interrupted, or
// during its run, wins; Replace then costs no service call.
TEST_F(UserFiles, ASubtitleTheUserPutsThereWinsUntilReplaceIsAsked)
{
    test::make_video(video, 3);
    configure("xai");
    // Translation is made to fail with HTTP 400, so the first run stops after transcription and
    // the later retries reuse that transcript.
    chat.fail_status = 400;
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_TRUE(outcome(id));
    // The user's file appears while the job sits failed, so the retry must find it and leave it
    // alone.
    write_file(dir / "videos/movie.srt", "mine\n");
    chat.fail_status = 0;
    core->retry(id, false);
    EXPECT_TRUE(already_subtitled(outcome(id))) << "a resumed job checks too";
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "mine\n");

    // Now the file appears while the translation is under way.
    fs::remove(dir / "videos/movie.srt");
    // The one-second delay keeps the job inside translation while the file is written; requests()
    // > 1 means the retry's request has started, since the first run already made one.
    chat.delay_ms = 1'000;
    core->retry(id, false);
    ASSERT_TRUE(test::eventually([&] { return chat.requests() > 1; }));
    write_file(dir / "videos/movie.srt", "mine again\n");
    EXPECT_TRUE(already_subtitled(outcome(id))) << "checked again just before saving";
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "mine again\n");

    // The replace retry is allowed to overwrite the user's file; the request count taken here lets
    // the check below show that no new translation was asked for.
    const auto chats = chat.requests();
    core->retry(id, true);
    ASSERT_EQ(outcome(id), std::nullopt);
    EXPECT_EQ(stt.uploads(), 1);
    EXPECT_EQ(chat.requests(), chats) << "the finished translation was kept";
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nEN: line 1\n");
}

TEST_F(UserFiles, TheUntranslatedCopyNeverOverwritesAndIsTold)
{
    const auto second = two_short_videos();
    // The second argument turns on the untranslated .ja.srt copy, as the notices checked below
    // show.
    configure("xai", true);
    // A hand-made movie.ja.srt exists before the run, so the first job must keep it, while
    // second.ja.srt does not exist and gets written.
    write_file(dir / "videos/movie.ja.srt", "mine\n");
    start();
    const auto kept = core->add(video.string(), false);
    ASSERT_EQ(outcome(kept), std::nullopt);
    EXPECT_EQ(read_file(dir / "videos/movie.ja.srt"), "mine\n");
    // The notice names the canonical path, so the expected text is built with fs::canonical too.
    const auto kept_path = fs::canonical(dir / "videos/movie.ja.srt").string();
    EXPECT_EQ(notices_of(kept), (std::vector<std::string>{"Kept the existing " + kept_path +
                                                          "; the untranslated subtitles were not written"}));

    const auto written = core->add(second.string(), false);
    ASSERT_EQ(outcome(written), std::nullopt);
    EXPECT_EQ(read_file(dir / "videos/second.ja.srt"), line_1);
    EXPECT_EQ(notices_of(written),
              (std::vector<std::string>{"Also wrote the untranslated subtitles to " +
                                        fs::canonical(dir / "videos/second.ja.srt").string()}));
}

// A directory in the subtitle's place makes the write fail even for root,
// as a read-only folder would for a user.
TEST_F(UserFiles, SubtitlesInTheFallbackFolderCountAsTheVideos)
{
    test::make_video(video, 2);
    // movie.srt is a non-empty directory, so the subtitle cannot be written beside the video and
    // the job falls back to home/data/subtitles.
    fs::create_directories(dir / "videos/movie.srt/x");
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt);
    const auto saved = core->subtitles().at(0).srt_path;
    // Fallback names begin with the video's stem and a dash, so only that prefix is checked.
    EXPECT_TRUE(saved.starts_with((dir / "home/data/subtitles/movie-").string())) << saved;
    ASSERT_EQ(notices_of(id).size(), 1u);
    EXPECT_TRUE(
        notices_of(id)[0].starts_with("Couldn't write " + fs::canonical(video.parent_path()).string()))
        << notices_of(id)[0];

    // A second run on the same video must take the fallback copy as its subtitle and stop before
    // uploading, which is why uploads stay at 1.
    EXPECT_TRUE(already_subtitled(subtitle(video))) << "a second run is not paid for";
    EXPECT_EQ(stt.uploads(), 1);

    // Watched with its existing videos: the other video is queued, this
    // one, scanned before it, is not.
    core->cancel(core->jobs().at(0).id);
    const auto other = dir / "later/other.mp4";
    fs::create_directories(other.parent_path());
    test::make_video(other, 2);
    // The second field is backfill, as the watched-folder test in core_test shows in the file it
    // writes; with it on, videos already in both folders are scanned.
    ASSERT_TRUE(core->set_watched_folders(
        {{(dir / "videos").string(), true, false}, {(dir / "later").string(), true, false}}));
    // A job reported for other.mp4 means backfill has walked both folders.
    ASSERT_TRUE(listener->wait_for([&](const std::vector<ListenerCall>& calls) {
        for (const auto& call : calls)
            if (const auto* job = std::get_if<JobInfo>(&call); job && job->video_path.ends_with("other.mp4"))
                return true;
        return false;
    }));
    for (const auto& job : core->jobs()) EXPECT_FALSE(job.video_path.ends_with("movie.mp4"));
}

TEST_F(UserFiles, LongNamesAreSavedOrSentToTheFallbackBeforeAnythingIsPaid)
{
    // Legal names whose temporary or subtitle names would not fit.
    const auto long_mp4 = dir / "videos" / (std::string(246, 'a') + ".mp4");
    // 246 + ".mp4" is 250 bytes, and its .srt is 250 too and fits; 252 + ".ts" is 255, but its
    // .srt would be 256, over the 255 checked below, so that one goes to the fallback.
    const auto long_ts = dir / "videos" / (std::string(252, 'b') + ".ts");
    test::make_video(long_mp4, 2);
    test::make_video(long_ts, 2);
    start();
    const auto failure = subtitle(long_mp4);
    // failure->message is streamed only when the assertion fails, that is, only when failure holds
    // a value.
    ASSERT_EQ(failure, std::nullopt) << failure->message;
    EXPECT_EQ(read_file(fs::path(long_mp4).replace_extension("srt")), line_1);

    ASSERT_EQ(subtitle(long_ts), std::nullopt);
    const auto saved = core->subtitles().at(0).srt_path;
    EXPECT_TRUE(saved.starts_with((dir / "home/data/subtitles/bbbb").string())) << saved;
    EXPECT_LE(fs::path(saved).filename().string().size(), 255u);
    EXPECT_EQ(read_file(saved), line_1);
}

TEST_F(UserFiles, AFolderThatCannotTakeTheSubtitlesFailsBeforeAnythingIsPaid)
{
    const auto videos = read_only_videos();
    if (!videos) GTEST_SKIP() << "no right to mount a file system here";
    // A regular file where home/data should be means the fallback folder cannot be created either,
    // so neither place can take the subtitle.
    write_file(dir / "home/data", "a file where the data folder should be");
    start();
    const auto failure = subtitle(video);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.starts_with("The subtitles can't be saved: not beside the video as " +
                                             (dir / "videos/movie.srt").string() +
                                             " (Read-only file system)"))
        << failure->message;
    EXPECT_EQ(stt.uploads(), 0);
}

TEST_F(UserFiles, ReplacingIntoTheFallbackSaysWhyAndWhichFileAPlayerShows)
{
    // The old movie.srt is written before the folder turns read-only; the job below is added with
    // replace set, and replacing that file must fail.
    const auto videos = read_only_videos([&] { write_file(dir / "videos/movie.srt", "old\n"); });
    if (!videos) GTEST_SKIP() << "no right to mount a file system here";
    start();
    const auto id = core->add(video.string(), true);
    // The new subtitle is in the fallback and the old file is untouched, so the notice must say a
    // player still shows the old one.
    ASSERT_EQ(outcome(id), std::nullopt);
    const auto old = (dir / "videos/movie.srt").string();
    const auto saved = core->subtitles().at(0).srt_path;
    EXPECT_EQ(read_file(saved), line_1);
    EXPECT_EQ(read_file(old), "old\n");
    EXPECT_EQ(notices_of(id), (std::vector<std::string>{"Couldn't replace " + old +
                                                        " (Read-only file system), so the new subtitles were "
                                                        "saved as " +
                                                        saved + "; a player still shows the old " + old}));
}

TEST_F(UserFiles, ALibraryThatCannotBeSavedDoesNotFailTheJobAndComesBackLater)
{
    test::make_video(video, 2);
    // Only the data folder is a read-only tmpfs, so the subtitle beside the video is written but
    // library.json cannot be.
    test::Tmpfs data(dir / "home/data", 1 << 20);
    if (!data.mounted() || !data.read_only(true)) GTEST_SKIP() << "no right to mount a file system here";
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt) << "the subtitle was written";
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), line_1);
    ASSERT_EQ(notices_of(id).size(), 1u);
    EXPECT_TRUE(
        notices_of(id)[0].starts_with("The subtitles were written, but the library could not be saved to " +
                                      (dir / "home/data/library.json").string()))
        << notices_of(id)[0];
    // Waits for the Subtitle report before the data folder is made writable again.
    ASSERT_TRUE(listener->wait_for([](const std::vector<ListenerCall>& calls) {
        return std::ranges::any_of(calls, [](const auto& c) { return std::holds_alternative<Subtitle>(c); });
    }));

    ASSERT_TRUE(data.read_only(false));
    // forget on an unknown entry still succeeds and, as the JSON read next shows, writes the
    // library, now including the entry that failed to save earlier.
    ASSERT_TRUE(core->forget("no such entry"));
    const auto saved = nlohmann::json::parse(read_file(dir / "home/data/library.json"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["srt_path"], fs::canonical(dir / "videos/movie.srt").string());
}

TEST_F(UserFiles, AVideoCutShortIsRefusedBeforeItIsSent)
{
    // Matroska states its duration up front, as a download in progress does.
    const auto clip = dir / "videos/clip.mkv";
    test::make_video(clip, 30);
    // A 30-second clip is cut to 2/5 of its bytes (1000 would become 400): the header still states
    // 30 s, but only part of the audio remains.
    fs::resize_file(clip, fs::file_size(clip) * 2 / 5);
    start();
    const auto failure = subtitle(clip);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.starts_with("The video looks incomplete: its audio lasts "))
        << failure->message;
    EXPECT_EQ(stt.uploads(), 0);
    EXPECT_FALSE(fs::exists(dir / "videos/clip.srt"));
}

TEST_F(UserFiles, AbsurdTimesFromAServiceStayWithinTheAudio)
{
    test::make_video(video, 3);
    // Every request gets three segments: one starting before zero, one ending at 1e300 seconds,
    // and one lying wholly past the 3-second audio.
    stt.server.handle([](const test::ReceivedRequest&) {
        const nlohmann::json segments = {{{"start", -5}, {"end", 1}, {"text", "before"}},
                                         {{"start", 1}, {"end", 1e300}, {"text", "endless"}},
                                         {{"start", 1e300}, {"end", 1e301}, {"text", "beyond"}}};
        return test::Reply(200, nlohmann::json{{"segments", segments}}.dump());
    });
    start();
    ASSERT_EQ(subtitle(video), std::nullopt);
    const auto srt = read_file(dir / "videos/movie.srt");
    // The negative start clamps to 00:00:00,000, and the endless cue must end within the audio, so
    // its end begins with 00:00:03.
    EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> 00:00:01,000\nbefore\n\n2\n00:00:01,000 --> 00:00:03,"))
        << srt;
    // beyond starts after the audio ends, so it is dropped.
    EXPECT_EQ(srt.find("beyond"), std::string::npos) << srt;
}

} // namespace
} // namespace orvanta
