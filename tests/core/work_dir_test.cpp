/*
 * Tests the per-video work directory. open_work resolves the video to its canonical path and makes
 * one directory under jobs_dir, named by short_hash of that path. It holds the directory while the
 * returned Work lives and writes manifest.json recording the video, its size, modification time
 * and language. Later opens keep earlier files only while the manifest still matches. Opening is
 * refused when a non-empty subtitle already sits at any taken name or in the fallback folder,
 * unless the run replaces it or recorded it with record_saved. Strict JSON reading of manifests
 * and transcripts, video_unchanged and clear_stale_work are covered too.
 */
#include "core/json_file.hpp"
#include "core/subtitle_files.hpp"
#include "core/work_dir.hpp"
#include "support/cue_print.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orvanta::work_dir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class WorkDir : public ::testing::Test
{
  protected:
    TempDir dir;
    // Every directory open_work and clear_stale_work touch lies under the temporary "home", so
    // each test starts empty.
    Paths paths = Paths::under(dir / "home");
    fs::path video = dir / "videos/movie.mp4";
    // Suffixes the subtitle check tries next to the video, giving movie.srt and movie.en.vtt.
    const std::vector<std::string> taken = {".srt", ".en.vtt"};

    // The 18 bytes of this text are the size the manifest is expected to record.
    void SetUp() override { write_file(video, "not really a video"); }

    // A Result that holds a Work keeps the video's directory held until the Result is destroyed.
    Result<Work> open(const std::string& language = "ja", bool replace = false)
    {
        return open_work(paths, language, video, replace, taken);
    }
};

TEST_F(WorkDir, ShortHashIsSixteenStableHexDigits)
{
    const auto hash = short_hash("/videos/movie.mp4");
    EXPECT_EQ(hash, short_hash("/videos/movie.mp4"));
    EXPECT_NE(hash, short_hash("/videos/movie2.mp4"));
    EXPECT_EQ(hash.size(), 16u);
    // Only lowercase hex digits are allowed.
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(WorkDir, OpensOneDirectoryPerVideoWithItsManifest)
{
    // A second route to the same file, through a symlink and a "." component, must resolve to the
    // same canonical video and directory.
    fs::create_directory_symlink(dir / "videos", dir / "link");
    fs::path work_dir;
    {
        const auto work = open();
        ASSERT_TRUE(work) << work.error().display();
        EXPECT_EQ(work->video, fs::canonical(video));
        // The directory name is the hash of the canonical path, so every spelling of the path
        // shares one directory.
        EXPECT_EQ(work->dir, paths.jobs_dir() / short_hash(fs::canonical(video)));
        const auto manifest = json_file::read<Manifest>(work->dir / "manifest.json");
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->video, fs::canonical(video));
        EXPECT_EQ(manifest->size, 18u);
        EXPECT_EQ(manifest->language, "ja");
        // The version key is written first, and the output has no spaces.
        EXPECT_TRUE(read_file(work->dir / "manifest.json").starts_with("{\"version\":1,\"video\":"));
        work_dir = work->dir;

        // Held: the same video is refused, through any path, until released.
        const auto busy = open_work(paths, "ja", dir / "link/./movie.mp4", false, taken);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().display(), "Another Orvanta process is already working on this video");
    }
    // The Work above was destroyed at the end of its block, so the hold is gone and the link path
    // reaches the same directory.
    const auto through_link = open_work(paths, "ja", dir / "link/./movie.mp4", false, taken);
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->dir, work_dir);
}

TEST_F(WorkDir, KeepsMatchingWorkAndRestartsWhenTheVideoOrLanguageChanges)
{
    // open() makes a temporary Result, so the directory is released again before the path is used.
    const auto manifest_file = [&] { return open()->dir / "manifest.json"; };
    const auto set_version = [&](std::string_view version) {
        auto manifest = read_file(manifest_file());
        // `"version":1` is 11 characters, so only the number after the colon is swapped.
        manifest.replace(manifest.find("\"version\":1"), 11, "\"version\":" + std::string(version));
        write_file(manifest_file(), manifest);
    };
    struct Case
    {
        const char* what;
        const char* language;
        std::function<void()> change;
        bool kept;
    };
    // Only the unchanged case keeps earlier work. A different language, video time or version, or
    // an unreadable manifest, all restart the work.
    const Case cases[] = {
        {"nothing", "ja", [] {}, true},
        {"language", "ko", [] {}, false},
        {"modification time", "ja",
         [&] { fs::last_write_time(video, fs::last_write_time(video) + std::chrono::hours(1)); }, false},
        {"version", "ja", [&] { set_version("2"); }, false},
        {"version with a fraction", "ja", [&] { set_version("1.9"); }, false},
        {"broken manifest", "ja", [&] { write_file(manifest_file(), "{"); }, false},
    };
    for (const auto& c : cases) {
        // Opening with "ja" first restarts any work the previous "ko" case left, so every case
        // starts from matching work.
        const auto work_dir = open()->dir;
        // This file stands for a finished step; whether it survives the next open shows whether
        // the work was kept.
        write_file(work_dir / "transcript.json", "finished step");
        c.change();
        ASSERT_TRUE(open(c.language)) << c.what;
        EXPECT_EQ(fs::exists(work_dir / "transcript.json"), c.kept) << c.what;
    }
}

TEST_F(WorkDir, RefusesAnExistingSubtitleWhetherStartingOrResuming)
{
    const auto srt = dir / "videos/movie.srt";
    write_file(srt, "");
    EXPECT_TRUE(open()) << "an empty subtitle file does not count";

    // Removing the jobs directory makes the next open a fresh start rather than a resume.
    fs::remove_all(paths.jobs_dir());
    write_file(srt, "1\n");
    const auto refused = open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "subtitles already exist at " + fs::canonical(srt).string());
    EXPECT_FALSE(fs::exists(paths.jobs_dir())) << "nothing changes on disk";

    EXPECT_TRUE(open("ja", true)) << "replace lets it start";
    EXPECT_FALSE(open()) << "a subtitle put there after an interrupted run is kept";

    // Any name taken counts, and subtitles saved in the fallback folder
    // count as the video's own.
    fs::remove(srt);
    const auto vtt = dir / "videos/movie.en.vtt";
    write_file(vtt, "WEBVTT\n");
    const auto other_name = open();
    ASSERT_FALSE(other_name);
    EXPECT_EQ(other_name.error().display(), "subtitles already exist at " + fs::canonical(vtt).string());
    fs::remove(vtt);
    // The fallback path is derived from the canonical video, as open_work sees it.
    write_file(subtitles::fallback(paths, fs::canonical(video), ".srt"), "1\n");
    const auto in_fallback = open();
    ASSERT_FALSE(in_fallback);
    // The error kind is checked here, because the message would name the fallback path.
    EXPECT_TRUE(in_fallback.error().is<Error::SubtitleExists>());
}

// A run that wrote some of its files and failed on the next is continued:
// the files it wrote are its own, not a person's, as long as its work is.
TEST_F(WorkDir, FilesARunSavedBeforeItFailedDoNotStopTheNextRun)
{
    // Saved paths are canonical, matching the form in which open_work finds existing subtitles.
    const auto srt = fs::canonical(video.parent_path()) / "movie.srt";
    {
        const auto work = open();
        ASSERT_TRUE(work);
        write_file(srt, "1\n");
        // record_saved stores the paths in the work, so the next open counts them as this run's
        // own output.
        ASSERT_TRUE(record_saved(*work, {srt}));
    }
    {
        const auto resumed = open();
        ASSERT_TRUE(resumed) << resumed.error().display();
        EXPECT_EQ(resumed->saved, std::vector<fs::path>{srt});
    }

    // Once the video changes, its work starts afresh and the file is a subtitle like any other.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::hours(1));
    // The changed time no longer matches the manifest, so the record is dropped with the rest of
    // the work and movie.srt refuses the open.
    EXPECT_FALSE(open());
}

TEST_F(WorkDir, NoticesAVideoThatChangesWhileItIsWorkedOn)
{
    const auto work = open();
    ASSERT_TRUE(work);
    EXPECT_TRUE(video_unchanged(*work));
    // Appending grows the file past the size the manifest recorded.
    std::ofstream(video, std::ios::app) << " still downloading";
    EXPECT_FALSE(video_unchanged(*work));
}

TEST_F(WorkDir, ReportsVideosThatCannotBeOpened)
{
    const auto missing = open_work(paths, "ja", dir / "gone.mp4", false, taken);
    ASSERT_FALSE(missing);
    // The message names the path as given, since a missing file has no canonical form.
    EXPECT_EQ(missing.error().display(), (dir / "gone.mp4").string() + " can't be opened");
}

TEST_F(WorkDir, ReadJsonTreatsBadFilesAsAbsent)
{
    const auto file = dir / "m.json";
    // A missing file, text that is not JSON and a missing key all read as empty; an unknown extra
    // key is ignored.
    EXPECT_FALSE(json_file::read<Manifest>(file));
    write_file(file, "not json");
    EXPECT_FALSE(json_file::read<Manifest>(file));
    write_file(file, R"({"version":1,"video":"/v","size":1,"modified_ms":2})");
    EXPECT_FALSE(json_file::read<Manifest>(file)) << "a missing key";
    write_file(file, R"({"version":1,"video":"/v","size":1,"modified_ms":2,"language":"ja","extra":0})");
    EXPECT_TRUE(json_file::read<Manifest>(file));

    // Each number must be an integer within its member's range, never converted.
    const std::string_view bad_members[] = {
        R"("size":"1")",       R"("modified_ms":18446744073709551616)",
        R"("modified_ms":-1)", R"("version":1.9)",
        R"("version":1.0)",    R"("version":4294967296)",
        R"("version":-1)",     R"("size":-1.5)",
        R"("size":1e3)",
    };
    for (auto bad : bad_members) {
        // The key text runs up to and including the colon, for example `"size":`.
        const auto key = bad.substr(0, bad.find(':') + 1);
        std::string manifest = R"({"version":1,"video":"/v","size":1,"modified_ms":2,"language":"ja"})";
        const auto at = manifest.find(key);
        // Everything from the key to the next comma or closing brace is the member's full text,
        // and the bad member replaces it.
        manifest.replace(at, manifest.find_first_of(",}", at) - at, bad);
        write_file(file, manifest);
        EXPECT_FALSE(json_file::read<Manifest>(file)) << manifest;
    }
    // 4294967295 is the largest 32-bit unsigned value and 18446744073709551615 the largest 64-bit
    // one; one more, as in the rejected cases above, fails.
    write_file(file, R"({"version":4294967295,"video":"/v","size":18446744073709551615,"modified_ms":0,)"
                     R"("language":"ja"})");
    const auto widest = json_file::read<Manifest>(file);
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->version, 4294967295u);
    EXPECT_EQ(widest->size, 18446744073709551615u);
}

TEST_F(WorkDir, TranscriptsRoundTripAndNeedBothKeys)
{
    const auto file = dir / "transcript.json";
    // Cues are start and end milliseconds plus text; the empty second part is the word list.
    const Transcript transcript{"elevenlabs:scribe_v2", {{{0, 1500, "こんにちは"}, {1600, 2000, "Hi"}}, {}}};
    ASSERT_TRUE(json_file::write(file, transcript));
    EXPECT_EQ(json_file::read<Transcript>(file), transcript);
    // Keys are written in this order, the UTF-8 text unescaped, and an empty word list with no
    // heard language leaves both keys out.
    EXPECT_EQ(read_file(file), R"({"transcriber":"elevenlabs:scribe_v2","cues":[{"start_ms":0,"end_ms":1500,)"
                               R"("text":"こんにちは"},{"start_ms":1600,"end_ms":2000,"text":"Hi"}]})");
    // A file without "cues" is refused even though it has a transcriber.
    write_file(file, R"({"transcriber":"x"})");
    EXPECT_FALSE(json_file::read<Transcript>(file));
    write_file(file,
               R"({"transcriber":"x","cues":[{"start_ms":0,"end_ms":18446744073709551616,"text":""}]})");
    EXPECT_FALSE(json_file::read<Transcript>(file)) << "a time beyond any integer";
}

TEST_F(WorkDir, TranscriptWordsRoundTripWithTheirSpeakersAndTimesAndTheLanguageHeard)
{
    const auto file = dir / "transcript.json";
    // Words carry an optional speaker, their text, and start and end seconds as doubles, including
    // extreme, negative and inexact values.
    const Transcript transcript{"xai:grok",
                                {{{0, 1500, "Hi there"}},
                                 {{0, "Hi", 0.0, 0.5},
                                  {std::nullopt, " there", 0.6, 1.5},
                                  {-3, "漢字", 1e300, -1.25},
                                  {INT64_MAX, "", 0.1 + 0.2, 1.0 / 3}},
                                 "english"}};
    ASSERT_TRUE(json_file::write(file, transcript));
    EXPECT_EQ(json_file::read<Transcript>(file), transcript);
    // A missing speaker leaves its key out. Doubles are written in the shortest form that reads
    // back exactly, as 0.30000000000000004 and 1e+300 show.
    EXPECT_TRUE(read_file(file).ends_with(
        R"("words":[{"speaker":0,"text":"Hi","start":0.0,"end":0.5},{"text":" there","start":0.6,"end":1.5},)"
        R"({"speaker":-3,"text":"漢字","start":1e+300,"end":-1.25},)"
        R"({"speaker":9223372036854775807,"text":"","start":0.30000000000000004,"end":0.3333333333333333}],)"
        R"("heard_language":"english"})"))
        << read_file(file);
}

// A transcript written before words or the language heard were kept still
// reads, so a resumed job keeps what it paid for; either in any other form
// makes the file unusable.
TEST_F(WorkDir, TranscriptFilesReadOnlyInTheirWrittenForms)
{
    const auto file = dir / "transcript.json";
    const std::string cues = R"("transcriber":"x","cues":[{"start_ms":0,"end_ms":1000,"text":"a"}])";
    const Speech no_words{{{0, 1000, "a"}}, {}};
    // Each file text is paired with the speech it must read as, or with nullopt when the whole
    // read must fail.
    const std::pair<std::string, std::optional<Speech>> cases[] = {
        {"{" + cues + "}", no_words},
        {"{" + cues + R"(,"words":[]})", no_words},
        {"{" + cues + R"(,"words":[{"speaker":2,"text":"a","start":0,"end":1}]})",
         Speech{{{0, 1000, "a"}}, {{2, "a", 0, 1}}}},
        {"{" + cues + R"(,"words":{}})", std::nullopt},
        {"{" + cues + R"(,"words":[["a",0,1]]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"text":"a","start":0}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"start":0,"end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"text":"a","start":"0","end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"text":"a","start":true,"end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"speaker":"2","text":"a","start":0,"end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"speaker":1.0,"text":"a","start":0,"end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"speaker":null,"text":"a","start":0,"end":1}]})", std::nullopt},
        {"{" + cues + R"(,"words":[{"speaker":9223372036854775808,"text":"a","start":0,"end":1}]})",
         std::nullopt},
        {"{" + cues + R"(,"heard_language":" eng"})", Speech{{{0, 1000, "a"}}, {}, " eng"}},
        {"{" + cues + R"(,"heard_language":null})", std::nullopt},
        {"{" + cues + R"(,"heard_language":["eng"]})", std::nullopt},
    };
    // Only the speech part is compared, so the transcriber string plays no part.
    for (const auto& [text, want] : cases) {
        write_file(file, text);
        const auto read = json_file::read<Transcript>(file);
        EXPECT_EQ(read ? std::optional(read->speech) : std::nullopt, want) << text;
    }
}

TEST_F(WorkDir, ClearsOnlyWorkOlderThanTheMaximumAge)
{
    const auto now = fs::file_time_type::clock::now();
    // 1,209,600 seconds is fourteen days.
    const auto max_age = std::chrono::seconds(1'209'600);
    const std::pair<const char*, fs::file_time_type> entries[] = {
        {"fresh", now},
        {"just-inside", now - max_age + std::chrono::seconds(5)},
        {"just-outside", now - max_age - std::chrono::seconds(1)},
        {"future", now + std::chrono::hours(48)},
    };
    for (const auto& [name, time] : entries) {
        // The directory's time is set after its file is written, since adding audio.mp3 would
        // update it.
        write_file(paths.jobs_dir() / name / "audio.mp3", "x");
        fs::last_write_time(paths.jobs_dir() / name, time);
    }
    clear_stale_work(paths, max_age);
    for (const auto& [name, time] : entries)
        EXPECT_EQ(fs::exists(paths.jobs_dir() / name), std::string_view(name) != "just-outside") << name;

    clear_stale_work(Paths::under(dir / "nowhere"), max_age); // no jobs directory: nothing happens
}

} // namespace
} // namespace orvanta::work_dir
