// Every file the output settings ask for, through the whole pipeline: the
// formats, the language in the names, the untranslated copy and the
// bilingual file; what counts as subtitled; and a file that cannot be
// written, whose job the next run finishes without paying a service again.

#include "e2e/end_to_end.hpp"

#include "core/srt.hpp"
#include "core/subtitle_files.hpp"
#include "support/media.hpp"

#include <regex>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::EndToEnd;
using test::read_file;
using test::write_file;

// Writes config.toml itself, so the raw [output] lines a test needs can be set; transcription is
// always OpenAI in Japanese with the classic layout.
class OutputFiles : public EndToEnd
{
  protected:
    void configure_output(std::string_view output, std::string_view translate = "xai")
    {
        // `output` is appended after the layout line under [output], so it must be whole TOML
        // lines, each ending in a newline.
        write_file(dir / "home/config/config.toml",
                   "[transcribe]\nprovider = \"openai\"\nlanguage = \"ja\"\n[translate]\nprovider = \"" +
                       std::string(translate) + "\"\nconcurrency = 1\n[output]\nlayout = \"classic\"\n" +
                       std::string(output));
    }

    // Canonical, as are the paths the core reports, so the two compare equal; the videos folder
    // must already exist.
    fs::path at(std::string_view name) const { return fs::canonical(dir / "videos") / name; }

    // The cues of any subtitle file as ffmpeg reads it, through SRT, without
    // the font tags it adds for an ASS style's size.
    std::vector<Cue> read_back(const fs::path& file) const
    {
        // Named after the source file so reading back several files never mixes them up; `-y`
        // overwrites an earlier read-back.
        const auto srt = dir / ("read-back-" + file.filename().string() + ".srt");
        test::run_tool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), srt.string()});
        auto cues = srt::parse(read_file(srt));
        static const std::regex font_tag("</?font[^>]*>");
        for (auto& cue : cues) cue.text = std::regex_replace(cue.text, font_tag, "");
        return cues;
    }
};

TEST_F(OutputFiles, EveryKindOfFileInEveryFormatIsWrittenListedAndReadsBack)
{
    test::make_video(video, 2);
    configure_output("formats = [\"srt\", \"vtt\", \"ass\"]\nlanguage_in_name = true\nkeep_original = true\n"
                     "bilingual = true\n");
    start();
    ASSERT_EQ(subtitle(video), std::nullopt);

    std::vector<std::string> expected;
    // Kind-major order: 0 to 2 are movie.en.{srt,vtt,ass} (translated), 3 to 5 movie.ja.*
    // (original), 6 to 8 movie.en-ja.* (bilingual).
    for (const auto* kind : {"en", "ja", "en-ja"})
        for (const auto* format : {"srt", "vtt", "ass"})
            expected.push_back(at("movie." + std::string(kind) + "." + format).string());
    const auto entry = core->subtitles().at(0);
    // The main file is the first one listed, here movie.en.srt.
    EXPECT_EQ(entry.srt_path, expected[0]);
    EXPECT_EQ(entry.files, expected);

    const std::vector<Cue> translated = {{500, 1500, "EN: line 1"}};
    const std::vector<Cue> original = {{500, 1500, "line 1"}};
    const std::vector<Cue> bilingual = {{500, 1500, "EN: line 1\nline 1"}};
    EXPECT_EQ(srt::parse(read_file(expected[0])), translated);
    EXPECT_EQ(srt::parse(read_file(expected[3])), original);
    EXPECT_EQ(srt::parse(read_file(expected[6])), bilingual);
    for (const auto i : {1, 2}) EXPECT_EQ(read_back(expected[i]), translated) << expected[i];
    for (const auto i : {4, 5}) EXPECT_EQ(read_back(expected[i]), original) << expected[i];
    EXPECT_EQ(read_back(expected[7]), bilingual);
    EXPECT_EQ(read_back(expected[8]).size(), 1u) << "the original in a style of its own";

    // Already subtitled, by the main file; Replace writes every file again
    // from the work kept, and touches nothing else.
    write_file(dir / "videos/movie.de.srt", "someone else's\n");
    // Deleting an extra file does not stop the video counting as subtitled, because the check goes
    // by the main file expected[0].
    fs::remove(expected[3]);
    const auto refused = subtitle(video);
    ASSERT_TRUE(refused && refused->already_subtitled);
    EXPECT_NE(refused->message.find(expected[0]), std::string::npos) << refused->message;
    ASSERT_EQ(subtitle(video, true), std::nullopt);
    EXPECT_EQ(srt::parse(read_file(expected[3])), original);
    EXPECT_EQ(read_file(dir / "videos/movie.de.srt"), "someone else's\n");
    // One upload per run: Replace transcribed again.
    EXPECT_EQ(stt.uploads(), 2) << "the first run's work was cleared when it finished";
}

TEST_F(OutputFiles, TurningTheLanguageIntoTheNameOnOrOffDoesNotSubtitleAVideoAgain)
{
    test::make_video(video, 2);
    configure_output("language_in_name = true\n", "none");
    start();
    ASSERT_EQ(subtitle(video), std::nullopt);
    // With translation off the main file carries the original language, ja.
    EXPECT_EQ(core->subtitles().at(0).srt_path, at("movie.ja.srt").string());

    // Naming and format both change, yet the existing movie.ja.srt still counts as subtitled, so
    // nothing is uploaded again.
    configure_output("language_in_name = false\nformats = [\"vtt\"]\n", "none");
    const auto again = subtitle(video);
    ASSERT_TRUE(again && again->already_subtitled);
    EXPECT_EQ(stt.uploads(), 1);
}

// The WebVTT file cannot go beside the video nor into the fallback folder:
// a directory stands in each place.
TEST_F(OutputFiles, AFormatThatCannotBeWrittenFailsTheJobAndTheNextRunWritesTheRest)
{
    test::make_video(video, 2);
    configure_output("formats = [\"srt\", \"vtt\", \"ass\"]\n");
    start();
    const auto fallback = subtitles::fallback(Paths::under(dir / "home"), fs::canonical(video), ".vtt");
    // A folder with a child in it sits at each place the .vtt file could go, so writing it fails
    // both times.
    for (const auto& place : {dir / "videos/movie.vtt", fallback}) fs::create_directories(place / "x");

    const auto failed = subtitle(video);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->message.find(fallback.string()), std::string::npos) << failed->message;
    EXPECT_TRUE(failed->work_kept);
    EXPECT_EQ(srt::parse(read_file(dir / "videos/movie.srt")), (std::vector<Cue>{{500, 1500, "EN: line 1"}}));
    // Files are written in the order of `formats`; the srt before the vtt is written, the ass
    // after it is not.
    EXPECT_FALSE(fs::exists(dir / "videos/movie.ass")) << "the files after the failed one wait";

    for (const auto& place : {dir / "videos/movie.vtt", fallback}) fs::remove_all(place);
    // Changing the srt between runs shows the next run only writes what is still missing.
    write_file(dir / "videos/movie.srt", "edited meanwhile\n");
    // Taken before the rerun so any new translation request would show.
    const auto chats = chat.requests();
    ASSERT_EQ(subtitle(video), std::nullopt);
    EXPECT_EQ(stt.uploads(), 1);
    EXPECT_EQ(chat.requests(), chats);
    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "edited meanwhile\n") << "written once, kept since";
    EXPECT_TRUE(fs::exists(dir / "videos/movie.vtt"));
    EXPECT_TRUE(fs::exists(dir / "videos/movie.ass"));
    EXPECT_EQ(core->subtitles().at(0).files.size(), 3u);
}

TEST_F(OutputFiles, AnUnknownFormatIsWarnedOfAndSkipped)
{
    test::make_video(video, 2);
    configure_output("formats = [\"txt\", \"vtt\"]\n", "none");
    start();
    // Read right after `start`, before any job runs.
    const auto warnings = core->settings_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"txt\""), std::string::npos) << warnings[0];
    ASSERT_EQ(subtitle(video), std::nullopt);
    // Only vtt is listed, and without the language in its name since that setting is left unset.
    EXPECT_EQ(core->subtitles().at(0).files, std::vector<std::string>{at("movie.vtt").string()});
}

} // namespace
} // namespace orvanta
