/*
 * Tests how subtitle output files are planned, named and saved beside a video. plan turns the
 * output settings and the codes from languages_of into ordered targets, which these tests compare
 * by suffix alone. taken_suffixes lists the names under which a video already counts as subtitled.
 * The SavingFiles fixture puts a dummy video in a temporary folder and calls save, which returns
 * the written paths and notes, stops at a file that appeared in between, and can resume from the
 * paths an earlier run wrote. A path beside the video that cannot be written sends that file to
 * the fallback subtitles folder.
 */
#include "core/subtitle_files.hpp"

#include "core/digest.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvanta::subtitles {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Keeps plan order, so each case also checks the order in which targets are written.
std::vector<std::string> suffixes(const std::vector<Target>& targets)
{
    std::vector<std::string> out;
    for (const auto& target : targets) out.push_back(target.suffix);
    return out;
}

// Speech is Japanese and the target English throughout; the cases show that with provider "none"
// names carry the spoken code "ja" and no original or bilingual copy is planned.
Config config_with(std::vector<std::string> formats, bool language_in_name, bool keep_original,
                   bool bilingual, std::string translate = "xai")
{
    Config config;
    config.transcribe.language = "ja";
    config.translate.provider = std::move(translate);
    config.translate.target_language = "English";
    config.output.formats = std::move(formats);
    config.output.language_in_name = language_in_name;
    config.output.keep_original = keep_original;
    config.output.bilingual = bilingual;
    return config;
}

// Main files in every configured format come first, then the untranslated copies, then the
// bilingual ones, each group in format order; vtt and srt with every flag on gives six names. A
// bilingual name puts the target code before the spoken one, as in ".en-ja.srt", even with
// language_in_name off.
TEST(SubtitleFiles, EachCombinationOfTheSettingsNamesItsFiles)
{
    struct Case
    {
        Config config;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {config_with({"srt"}, false, false, false), {".srt"}},
        {config_with({"srt"}, true, false, false), {".en.srt"}},
        {config_with({"srt"}, true, false, false, "none"), {".ja.srt"}},
        {config_with({"srt"}, false, true, false), {".srt", ".ja.srt"}},
        {config_with({"srt"}, true, true, false), {".en.srt", ".ja.srt"}},
        {config_with({"srt"}, false, false, true), {".srt", ".en-ja.srt"}},
        {config_with({"vtt", "srt"}, true, true, true),
         {".en.vtt", ".en.srt", ".ja.vtt", ".ja.srt", ".en-ja.vtt", ".en-ja.srt"}},
        {config_with({"ass"}, false, true, true, "none"), {".ass"}},
        // Unknown and repeated names are skipped; none known means SRT.
        {config_with({"txt", "ass", "ass"}, false, false, false), {".ass"}},
        {config_with({"txt"}, false, false, false), {".srt"}},
        {config_with({}, false, false, false), {".srt"}},
    };
    // The streamed values name the formats, the three flags and the provider, so a failing case
    // can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(suffixes(plan(c.config.output, languages_of(c.config))), c.names)
            << testing::PrintToString(c.config.output.formats) << c.config.output.language_in_name
            << c.config.output.keep_original << c.config.output.bilingual << c.config.translate.provider;
}

TEST(SubtitleFiles, LanguagesAreNamedByCodeOrElseByTheirLetters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"English", "en"},
        {"german", "de"},
        {"PT", "pt"},
        {"日本語", "ja"},
        {"ko", "ko"},
        {"jp", "ja"},
        {"Brazilian Portuguese", "brazilian-portuguese"},
        {"../x", "x"},
        {"", ""},
    };
    for (const auto& [setting, code] : cases) {
        auto config = config_with({"srt"}, true, false, false);
        config.translate.target_language = setting;
        EXPECT_EQ(languages_of(config).target, code) << setting;
    }
    // A translation into the spoken language writes no second copy of it.
    auto config = config_with({"srt"}, true, true, false);
    config.translate.target_language = "Japanese";
    EXPECT_EQ(suffixes(plan(config.output, languages_of(config))), std::vector<std::string>{".ja.srt"});
}

// With vtt configured and no language in the name, the planned main and bilingual names come
// first; after them any known format counts bare or with the target code. Without translation the
// spoken code "ja" takes that place.
TEST(SubtitleFiles, AVideoIsSubtitledByItsMainFileInAnyFormatWithOrWithoutTheLanguage)
{
    const auto config = config_with({"vtt"}, false, true, true);
    EXPECT_EQ(
        taken_suffixes(config.output, languages_of(config)),
        (std::vector<std::string>{".vtt", ".en-ja.vtt", ".srt", ".en.srt", ".en.vtt", ".ass", ".en.ass"}));
    const auto spoken = config_with({"srt"}, true, false, false, "none");
    EXPECT_EQ(taken_suffixes(spoken.output, languages_of(spoken)),
              (std::vector<std::string>{".ja.srt", ".srt", ".vtt", ".ja.vtt", ".ass", ".ja.ass"}));
}

class SavingFiles : public ::testing::Test
{
  protected:
    TempDir dir;
    // Rooting the paths in the temporary folder keeps the fallback subtitles folder inside it too.
    Paths paths = Paths::under(dir / "home");
    fs::path video = dir / "videos/movie.mp4";

    void SetUp() override { write_file(video, "not really a video"); }

    // Every file is given the Srt format whatever its suffix; the expected paths show the saved
    // name comes from the suffix.
    static File file(Kind kind, std::string suffix, std::string text)
    {
        return {{kind, formats::Format::Srt, std::move(suffix)}, std::move(text)};
    }
    fs::path at(std::string_view name) const { return dir / "videos" / name; }
};

// Files come back in the order given, and only the untranslated copy earns a note. A second save
// meeting that copy on disk leaves its text alone and reports no failure, only a note.
TEST_F(SavingFiles, WritesEveryFileBesideTheVideoAndTellsOfTheCopy)
{
    const auto saved =
        save(paths, video,
             {file(Kind::Main, ".en.srt", "main"), file(Kind::Main, ".en.vtt", "web"),
              file(Kind::Original, ".ja.srt", "original"), file(Kind::Bilingual, ".en-ja.srt", "both")},
             false, {});
    ASSERT_FALSE(saved.failure) << saved.failure->display();
    EXPECT_EQ(saved.files, (std::vector<fs::path>{at("movie.en.srt"), at("movie.en.vtt"), at("movie.ja.srt"),
                                                  at("movie.en-ja.srt")}));
    EXPECT_EQ(read_file(at("movie.en-ja.srt")), "both");
    EXPECT_EQ(saved.notes, std::vector<std::string>{"Also wrote the untranslated subtitles to " +
                                                    at("movie.ja.srt").string()});

    // The untranslated copy a person keeps stays, and stops nothing.
    const auto again = save(paths, video, {file(Kind::Original, ".ja.srt", "new")}, false, {});
    EXPECT_FALSE(again.failure);
    EXPECT_EQ(read_file(at("movie.ja.srt")), "original");
    EXPECT_TRUE(again.notes.at(0).starts_with("Kept the existing ")) << again.notes.at(0);
}

// movie.vtt exists before the save, so writing stops there: movie.srt, written first, is reported,
// movie.vtt keeps its text and the bilingual file is never written. Passing the reported paths to
// the next save skips them even though movie.srt was edited, while the result still lists all
// three; passing true overwrites each file.
TEST_F(SavingFiles, AFileThatAppearedMeanwhileStopsTheRestAndReplacingWritesThemAll)
{
    write_file(at("movie.vtt"), "mine");
    const std::vector<File> files = {file(Kind::Main, ".srt", "one"), file(Kind::Main, ".vtt", "two"),
                                     file(Kind::Bilingual, ".en-ja.srt", "three")};
    const auto refused = save(paths, video, files, false, {});
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->display(), "subtitles already exist at " + at("movie.vtt").string());
    EXPECT_EQ(refused.files, std::vector<fs::path>{at("movie.srt")}) << "what was written before is told";
    EXPECT_EQ(read_file(at("movie.vtt")), "mine");
    EXPECT_FALSE(fs::exists(at("movie.en-ja.srt")));

    // The next run passes over what the last one wrote and writes the rest.
    fs::remove(at("movie.vtt"));
    write_file(at("movie.srt"), "edited since");
    const auto resumed = save(paths, video, files, false, refused.files);
    ASSERT_FALSE(resumed.failure);
    EXPECT_EQ(resumed.files,
              (std::vector<fs::path>{at("movie.srt"), at("movie.vtt"), at("movie.en-ja.srt")}));
    EXPECT_EQ(read_file(at("movie.srt")), "edited since");

    const auto replaced = save(paths, video, files, true, {});
    ASSERT_FALSE(replaced.failure);
    EXPECT_EQ(read_file(at("movie.srt")), "one");
    EXPECT_EQ(read_file(at("movie.vtt")), "two");
}

// Only movie.srt is blocked, so only it moves to the fallback folder; movie.vtt still goes beside
// the video, and the single note names the path that failed.
TEST_F(SavingFiles, AFolderThatCannotTakeTheFilesSendsThemToTheFallbackFolder)
{
    // A directory where a file should go makes the write fail, as a
    // read-only folder would (and does so even for root).
    fs::create_directories(at("movie.srt/inside"));
    const auto saved =
        save(paths, video, {file(Kind::Main, ".srt", "one"), file(Kind::Main, ".vtt", "two")}, false, {});
    ASSERT_FALSE(saved.failure);
    const auto digest = sha256(video.string());
    // The fallback name is the video stem, a dash and the hex of the first four bytes of the
    // SHA-256 of the video path (eight characters), then the suffix.
    const auto hash = to_hex(std::span(digest).first(4));
    const std::vector<fs::path> files = {paths.subtitles_dir() / ("movie-" + hash + ".srt"), at("movie.vtt")};
    EXPECT_EQ(saved.files, files);
    ASSERT_EQ(saved.notes.size(), 1u);
    EXPECT_TRUE(saved.notes[0].starts_with("Couldn't write " + at("movie.srt").string())) << saved.notes[0];

    // Files in the fallback folder count as the video's own.
    EXPECT_EQ(existing(paths, video, {".en.srt", ".srt"}), saved.files[0]);
    EXPECT_EQ(existing(paths, video, {".en.srt", ".srt"}, {saved.files[0]}), std::nullopt);
    // A video without an extension gets the suffix appended to its whole name.
    EXPECT_EQ(beside(dir / "videos/noext", ".ja.srt"), at("noext.ja.srt"));
}

TEST(SubtitleFiles, FallbackNamesFitTheFileSystem)
{
    // The stem is 263 bytes (241, two for é, and 20), more than a 255-byte name can hold with the
    // suffix, so fallback must shorten it.
    const auto long_video = fs::path("/v") / (std::string(241, 'x') + "é" + std::string(20, 'y'));
    const auto name = fallback(Paths::under("/home"), long_video, ".en-ja.srt").filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".en-ja.srt")) << name;
    // Expecting no '\xc3' byte means é does not appear in the shortened name at all: the cut drops
    // it rather than keeping part of it.
    EXPECT_EQ(name.find('\xc3'), std::string::npos) << "a character is dropped, not split";
}

} // namespace
} // namespace orvanta::subtitles
