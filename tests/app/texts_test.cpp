/*
 * Checks the text helpers that turn jobs, subtitles, readiness, watched folders and preferences
 * into what the window shows and what a screen reader says. Fixture helpers build a two-provider
 * catalogue, a job with id 7 on a file whose name has a space, and Working and Failed statuses.
 * Each test walks a table of cases, calls the helper and compares the result with the expected
 * string. glyphName and actions reduce a row's icon and buttons to text so they can be compared.
 * ORVANTA_APP_TEST_MAIN runs the TextsTest slots as a QTest.
 */
#include "app_test_main.hpp"
#include "texts.hpp"

#include <QObject>
#include <QTest>

using namespace orvanta;

namespace {

// elevenlabsHasKey picks the failure wording: with a key stored the text says the key was not
// accepted, without one it asks for the key; xai never has one.
std::vector<ProviderInfo> catalogue(bool elevenlabsHasKey)
{
    ProviderInfo elevenlabs{
        .id = "elevenlabs", .name = "ElevenLabs", .needs_key = true, .has_key = elevenlabsHasKey};
    // The query string must come back unchanged from signupLink, while xai's address is not a web
    // address, so no link is offered for it.
    elevenlabs.signup_url = "https://elevenlabs.io/?via=orvanta";
    ProviderInfo xai{.id = "xai", .name = "xAI", .needs_key = true};
    xai.signup_url = "not a web address";
    return {elevenlabs, xai};
}

JobInfo job(JobStatus::State state, bool fromWatch = false)
{
    // from_watch marks a job found in a watched folder; the queued row then names the parent
    // folder, here "Downloads".
    return JobInfo{
        .id = 7, .video_path = "/home/me/Downloads/clip one.mkv", .status = {state}, .from_watch = fromWatch};
}

JobStatus::Working working(JobStage stage, std::optional<double> fraction)
{
    return {.stage = stage, .fraction = fraction};
}

JobStatus::Failed failed(std::string message, std::optional<std::string> key, bool already = false)
{
    return {.message = std::move(message), .key_needed = std::move(key), .already_subtitled = already};
}

std::string glyphName(Glyph::Rows rows)
{
    // Glyphs are matched by the address of their rows, not by content, so only the named constants
    // are recognised and any other array gives "?".
    const std::pair<Glyph::Rows, const char*> names[] = {
        {Glyph::wave, "wave"},     {Glyph::bubble, "bubble"},       {Glyph::check, "check"},
        {Glyph::alert, "alert"},   {Glyph::hourglass, "hourglass"}, {Glyph::close, "close"},
        {Glyph::folder, "folder"},
    };
    for (auto [glyph, name] : names)
        if (glyph.data() == rows.data()) return name;
    return "?";
}

std::string actions(const std::vector<RowAction>& trailing)
{
    std::string text;
    // Joins the button titles with ", ", adding no separator before the first: {add key, dismiss}
    // gives "Add key, Dismiss".
    for (auto action : trailing) text += (text.empty() ? "" : ", ") + std::string(actionTitle(action));
    return text;
}

} // namespace

class TextsTest : public QObject
{
    Q_OBJECT

  private slots:
    void jobRowsSayWhatTheJobIsDoing()
    {
        struct Case
        {
            JobInfo job;
            bool keyStored;
            const char* glyph;
            Tint tint;
            std::string detail;
            std::optional<StageProgress> progress;
            std::string buttons;
        };
        // StageProgress holds a stage index and a fraction: extracting is 0 with no fraction,
        // transcribing 1, translating 2, and saving shares index 2. A fraction of 0.999 shows as
        // 99%, so percentages are cut down rather than rounded, and saving shows none. An unknown
        // provider falls back to the message with a full stop added.
        const Case cases[] = {
            {job(working(JobStage::Extracting, std::nullopt)), false, "wave", Tint::accentText,
             "Extracting audio…", StageProgress{0, std::nullopt}, "Stop"},
            {job(working(JobStage::Transcribing, 0.999)), false, "bubble", Tint::accentText,
             "Transcribing · 99%", StageProgress{1, 0.999}, "Stop"},
            {job(working(JobStage::Translating, 0.0)), false, "bubble", Tint::accentText, "Translating · 0%",
             StageProgress{2, 0.0}, "Stop"},
            {job(working(JobStage::Saving, 0.5)), false, "check", Tint::accentText, "Saving…",
             StageProgress{2, 0.5}, "Stop"},
            {job(failed("The service refused the key", "elevenlabs")), true, "alert", Tint::warn,
             "ElevenLabs didn't accept your API key.", std::nullopt, "Add key, Dismiss"},
            {job(failed("No key", "elevenlabs")), false, "alert", Tint::warn,
             "Add your ElevenLabs API key to continue.", std::nullopt, "Add key, Dismiss"},
            {job(failed("Missing key", "unknown")), false, "alert", Tint::warn, "Missing key.", std::nullopt,
             "Add key, Dismiss"},
            {job(failed("Already done", std::nullopt, true)), false, "bubble", Tint::muted,
             "This video already has subtitles.", std::nullopt, "Replace, Dismiss"},
            {job(failed("The network went away", std::nullopt)), false, "alert", Tint::warn,
             "The network went away.", std::nullopt, "Try again, Dismiss"},
            {job(JobStatus::Failed{.message = "The video could not be read", .unreadable_video = true}),
             false, "alert", Tint::warn, "The video could not be read.", std::nullopt,
             "Show in Folder, Dismiss"},
            {job(JobStatus::Queued{}), false, "hourglass", Tint::muted, "Up next", std::nullopt,
             "Remove from queue"},
            {job(JobStatus::Queued{}, true), false, "hourglass", Tint::muted, "Up next · from Downloads",
             std::nullopt, "Remove from queue"},
        };
        for (const auto& c : cases) {
            // The title is the file name without its folder, whatever the state.
            const auto row = jobRow(c.job, catalogue(c.keyStored));
            QCOMPARE(row.title, std::string("clip one.mkv"));
            QCOMPARE(row.detail, c.detail);
            QCOMPARE(glyphName(row.glyph), std::string(c.glyph));
            // Tint and StageProgress are compared with QVERIFY2, using the detail text to name the
            // failing case.
            QVERIFY2(row.tint == c.tint, c.detail.c_str());
            QVERIFY2(row.progress == c.progress, c.detail.c_str());
            QCOMPARE(actions(row.trailing), c.buttons);
        }
    }

    // A failed job's message reads as one sentence whatever mark it ended
    // with, and promises saved steps only when the work was kept.
    void aFailureSaysWhetherItsWorkWasKept()
    {
        // A full stop is added only when the message does not already end in ".", "?", "!" or "。";
        // the saved-steps sentence follows after a space, and an empty message leaves only that
        // sentence.
        const std::tuple<std::string, bool, std::string> cases[] = {
            {"The network went away", false, "The network went away."},
            {"The network went away", true, "The network went away. Finished steps are saved."},
            {"Is the key right?", false, "Is the key right?"},
            {"Is the key right?", true, "Is the key right? Finished steps are saved."},
            {"The server said no.", true, "The server said no. Finished steps are saved."},
            {"Rate limited!", true, "Rate limited! Finished steps are saved."},
            {"音声を認識できませんでした。", true, "音声を認識できませんでした。 Finished steps are saved."},
            {"", true, "Finished steps are saved."},
        };
        for (const auto& [message, kept, want] : cases) {
            JobStatus::Failed failure{.message = message, .work_kept = kept};
            QCOMPARE(jobRow(job(failure), catalogue(false)).detail, want);
        }
    }

    // What a screen reader says of each kind of row.
    void rowsReadAloud()
    {
        // 3725 seconds is 1 h 2 min 5 s, shown as "1h 2m" with the seconds dropped; created at 0
        // and seen at 10800 gives "3 hours ago".
        const Subtitle subtitle{
            .id = "a", .video_path = "/v/Movie.mp4", .created_at = 0, .duration_secs = 3725};
        // The spoken name is the title plus the state in lower case; the spoken detail turns " · "
        // into ", " and ends the failure sentence with a full stop, as in "Timed out, twice.".
        const std::tuple<RowContent, std::string, std::string> cases[] = {
            {jobRow(job(working(JobStage::Transcribing, 0.42)), catalogue(false)),
             "clip one.mkv, transcribing, 42%", "Transcribing, 42%"},
            {jobRow(job(working(JobStage::Extracting, std::nullopt)), catalogue(false)),
             "clip one.mkv, extracting audio", "Extracting audio"},
            {jobRow(job(working(JobStage::Saving, 0.5)), catalogue(false)), "clip one.mkv, saving", "Saving"},
            {jobRow(job(JobStatus::Queued{}, true), catalogue(false)), "clip one.mkv, up next",
             "Up next, from Downloads"},
            {jobRow(job(failed("No key", "elevenlabs")), catalogue(false)),
             "clip one.mkv, waiting for an API key", "Add your ElevenLabs API key to continue."},
            {jobRow(job(failed("Already done", std::nullopt, true)), catalogue(false)),
             "clip one.mkv, already has subtitles", "This video already has subtitles."},
            {jobRow(job(failed("Timed out · twice", std::nullopt)), catalogue(false)), "clip one.mkv, failed",
             "Timed out, twice."},
            {subtitleRow(subtitle, 3 * 3600), "Movie.mp4, subtitles ready", "1h 2m, 3 hours ago"},
        };
        for (const auto& [row, name, description] : cases) {
            QCOMPARE(spokenName(row), name);
            QCOMPARE(spokenDetail(row), description);
        }
    }

    void subtitleRowsShowLengthAndAge()
    {
        const Subtitle subtitle{.id = "a",
                                .video_path = "/v/Movie.mp4",
                                .srt_path = "/v/Movie.srt",
                                .created_at = 1'000'000,
                                .duration_secs = 3725};
        // 1,000,000 + 10,800 seconds is exactly three hours after creation, so the age reads "3
        // hours ago".
        const auto row = subtitleRow(subtitle, 1'000'000 + 3 * 3600);
        QCOMPARE(row.title, std::string("Movie.mp4"));
        QCOMPARE(row.detail, std::string("1h 2m · 3 hours ago"));
        QCOMPARE(glyphName(row.glyph), std::string("check"));
        QCOMPARE(actions(row.trailing), std::string("Show in Folder"));
        QVERIFY(!row.progress);
    }

    void names()
    {
        QCOMPARE(fileName("/a/b/c.mkv"), std::string("c.mkv"));
        // A trailing slash is ignored; a file at the root has "/" as its folder name.
        QCOMPARE(fileName("/a/Movies/"), std::string("Movies"));
        QCOMPARE(folderName("/a/Downloads/c.mkv"), std::string("Downloads"));
        QCOMPARE(folderName("/c.mkv"), std::string("/"));
    }

    void bannerAsksForTheMissingKey()
    {
        const auto providers = catalogue(false);
        // The banner names the providers in keys_needed, while signupLink goes by key_needed, as
        // needsElevenlabs shows, since it has no keys_needed yet still gets a link.
        Readiness needsXai{
            .ready = false, .key_needed = "xai", .message = "Add an xAI key", .keys_needed = {"xai"}};
        QCOMPARE(bannerText(needsXai, providers),
                 std::string("Add your xAI API key to start making subtitles."));
        QVERIFY(!signupLink(needsXai, providers)); // its sign-up address is not a web address

        Readiness needsElevenlabs{.ready = false, .key_needed = "elevenlabs", .message = "m"};
        QCOMPARE(signupLink(needsElevenlabs, providers),
                 std::optional<std::string>("https://elevenlabs.io/?via=orvanta"));

        Readiness noTools{.ready = false, .message = "ffmpeg was not found"};
        QCOMPARE(bannerText(noTools, providers), std::string("ffmpeg was not found"));
        QVERIFY(!signupLink(noTools, providers));

        Readiness needsBoth{
            .ready = false, .key_needed = "elevenlabs", .message = "m", .keys_needed = {"elevenlabs", "xai"}};
        // Two providers are joined with "and", and "key" becomes "keys".
        QCOMPARE(bannerText(needsBoth, providers),
                 std::string("Add your ElevenLabs and xAI API keys to start making subtitles."));

        Readiness unknownProvider{.ready = false,
                                  .key_needed = "nobody",
                                  .message = "Key needed for nobody",
                                  .keys_needed = {"nobody"}};
        // A provider missing from the catalogue leaves the core's message as the banner.
        QCOMPARE(bannerText(unknownProvider, providers), std::string("Key needed for nobody"));
    }

    void footerSummarisesTheFolders()
    {
        const std::vector<WatchedFolder> none;
        const std::vector<WatchedFolder> one = {{.path = "/home/me/Movies"}};
        const std::vector<WatchedFolder> three = {
            {.path = "/m/Movies"}, {.path = "/m/Anime"}, {.path = "/m/Shows"}};
        QCOMPARE(folderSummary(none), std::string("Subtitle new videos in a folder automatically"));
        QCOMPARE(folderButtonTitle(none), std::string("Watch a folder…"));
        // One folder is shown by its last path part; with three, the first is named and the rest
        // are counted: "and 2 more".
        QCOMPARE(folderSummary(one), std::string("Watching Movies"));
        QCOMPARE(folderButtonTitle(one), std::string("Edit"));
        QCOMPARE(folderSummary(three), std::string("Watching Movies and 2 more"));
    }

    // The core names the files by the same rules; "movie.mkv" stands for
    // any video.
    void everyFormatTheCoreWritesIsOffered()
    {
        std::vector<std::string> offered;
        for (const auto& format : subtitleFormats) offered.emplace_back(format.name);
        // Names and order must both match the core's list.
        QCOMPARE(offered, Core::subtitle_formats());
    }

    void outputExampleNamesEveryFileWritten()
    {
        struct Case
        {
            Preferences settings;
            std::string example;
        };
        // The defaults translate Japanese speech to English with xai, so most cases vary only the
        // format list and the three flags.
        const auto output = [](std::vector<std::string> formats, bool inName, bool keep, bool bilingual,
                               std::string translation = "xai", std::string target = "English",
                               std::string spoken = "ja") {
            return Preferences{.language = std::move(spoken),
                               .translate_provider = std::move(translation),
                               .target_language = std::move(target),
                               .keep_original = keep,
                               .formats = std::move(formats),
                               .language_in_name = inName,
                               .bilingual = bilingual};
        };
        // Files come as the translation in each format, then the kept originals, then bilingual
        // "target-spoken" files. The language_in_name setting affects only the main file, as the
        // original copy always carries its code. "Korean" maps to "ko", " DE " is trimmed and
        // lower-cased, and an unknown name such as "Klingon" is lower-cased; a repeated "vtt" is
        // written once.
        const Case cases[] = {
            {output({"srt"}, false, false, false), "movie.mkv gets movie.srt."},
            {output({"srt"}, true, false, false), "movie.mkv gets movie.en.srt."},
            {output({"srt"}, false, true, false), "movie.mkv gets movie.srt and movie.ja.srt."},
            {output({"vtt", "srt"}, true, true, true),
             "movie.mkv gets movie.en.vtt, movie.en.srt, movie.ja.vtt, movie.ja.srt, movie.en-ja.vtt and "
             "movie.en-ja.srt."},
            {output({"ass"}, false, false, true, "xai", "Korean", "zh"),
             "movie.mkv gets movie.ass and movie.ko-zh.ass."},
            // Without translation the main file is in the spoken language,
            // and there is neither a copy nor a bilingual file.
            {output({"srt", "ass"}, true, true, true, "none"),
             "movie.mkv gets movie.ja.srt and movie.ja.ass."},
            // Names no release knows are skipped, as jobs skip them; with none
            // known, SRT is written.
            {output({"sub", "vtt", "srt", "vtt"}, false, false, false),
             "movie.mkv gets movie.vtt and movie.srt."},
            {output({"sub"}, false, false, false), "movie.mkv gets movie.srt."},
            // A target given by its code, or by a name the core does not know.
            {output({"srt"}, true, false, false, "xai", " DE "), "movie.mkv gets movie.de.srt."},
            {output({"srt"}, true, false, false, "xai", "pt-BR"), "movie.mkv gets movie.pt-br.srt."},
            {output({"srt"}, true, false, false, "xai", "Klingon"), "movie.mkv gets movie.klingon.srt."},
            // Blank languages are saved as the usual ones.
            {output({"srt"}, true, true, false, "xai", "", ""),
             "movie.mkv gets movie.en.srt and movie.ja.srt."},
        };
        for (const auto& [settings, example] : cases) QCOMPARE(outputExample(settings), example);
    }

    void aSubtitlesOtherFilesAndCopyFilter()
    {
        const auto others = [](std::string main, std::vector<std::string> files) {
            return otherFiles({.srt_path = std::move(main), .files = std::move(files)});
        };
        using Files = std::vector<std::string>;
        // otherFiles drops the main file and repeats, keeping the first-seen order.
        QCOMPARE(others("/v/a.srt", {}), Files{}); // an entry from before several files
        QCOMPARE(others("/v/a.srt", {"/v/a.srt"}), Files{});
        QCOMPARE(others("/v/a.en.vtt", {"/v/a.en.vtt", "/v/a.en.srt", "/v/a.ja.vtt", "/v/a.en.srt"}),
                 (Files{"/v/a.en.srt", "/v/a.ja.vtt"}));

        // The filter uses the extension after the last dot of the file name, keeping its case; a
        // dot only in a folder name, or only a leading dot, means no extension and "All files
        // (*)".
        const std::pair<const char*, const char*> filters[] = {
            {"/v/a.srt", "Subtitles (*.srt)"},  {"/v/a.en-ja.vtt", "Subtitles (*.vtt)"},
            {"/v/a.ASS", "Subtitles (*.ASS)"},  {"/v.d/subtitles", "All files (*)"},
            {"/v/.subtitles", "All files (*)"},
        };
        for (auto [path, filter] : filters) QCOMPARE(copyFilter(path), std::string(filter));
    }

    void errorsReadAsSentencesWithTheHomeFolderShort()
    {
        // The home folder becomes "~" at each occurrence, but only where a path part ends
        // ("/home/meadow" stays). Newlines and tabs become spaces, the NUL is dropped, and a full
        // stop is added unless the text already ends with a mark such as "?".
        const std::pair<std::string, std::string> cases[] = {
            {"/home/me/.config/orvanta/config.toml is not valid: expected a table (line 3, column 1)",
             "~/.config/orvanta/config.toml is not valid: expected a table (line 3, column 1)."},
            {"Couldn't save /home/me/a and /home/me/b?", "Couldn't save ~/a and ~/b?"},
            {"/home/meadow/x stays", "/home/meadow/x stays."},
            {"two\nlines\tand" + std::string(1, '\0') + " é", "two lines and é."},
        };
        for (const auto& [message, shown] : cases) QCOMPARE(errorDescription(message, "/home/me"), shown);
        // With "/" as home nothing is shortened, so no path turns into "~".
        QCOMPARE(errorDescription("/x/y failed", "/"), std::string("/x/y failed."));
    }
};

ORVANTA_APP_TEST_MAIN(TextsTest)
#include "texts_test.moc"
