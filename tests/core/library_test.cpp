/*
 * Tests Library, the list of processed videos kept as library.json in the data directory, by
 * building one, saving it and reading it back with a fresh Library::load. Each check then compares
 * items, the problem message and the exact bytes on disk. Each test gets its own temporary
 * directory, so paths.data starts absent. A library.json that cannot be read is moved aside at
 * load as library.json.unreadable-*. A file with only some bad entries is copied aside on the
 * first save. The older history.json is converted when library.json is missing, and it is never
 * written.
 */
#include "core/library.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <ranges>
#include <thread>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Builds a fully filled entry. Every field but the id and video path is fixed, so two results
// differ only in those two; tests change single fields from this base.
LibraryItem item(std::string id, fs::path video)
{
    // Designated initializers name every field. The empty translator checks that an empty string
    // is written as "" and not left out.
    return LibraryItem{.id = std::move(id),
                       .video_path = std::move(video),
                       .srt_path = "/v/a.srt",
                       .created_at = 1'700'000'000,
                       .duration_secs = 61.25,
                       .transcriber = "ElevenLabs",
                       .translator = "",
                       .other_files = {"/v/a.vtt", "/v/a.ja.srt"},
                       .language = "ja"};
}

// Ids in the order items() returns them. Since add puts new entries first, most expectations read
// newest to oldest.
std::vector<std::string> ids(const Library& library)
{
    std::vector<std::string> out;
    for (const auto& entry : library.items()) out.push_back(entry.id);
    return out;
}

// Fixture giving each test a fresh temporary tree, with the data, config and cache paths laid out
// under it.
class LibraryTest : public ::testing::Test
{
  protected:
    // Declared first because members are initialized in declaration order, and paths is built from
    // dir.path().
    TempDir dir;
    Paths paths = Paths::under(dir.path());
    // The older file format that Library falls back on when library.json is missing.
    fs::path history = paths.data / "history.json";

    // Each reload is a new Library read from disk, so a test sees only what was actually saved.
    Library reload() const { return Library::load(paths); }
};

TEST_F(LibraryTest, StartsEmptyWithoutFilesAndCreatesNothing)
{
    const auto library = reload();
    EXPECT_TRUE(library.items().empty());
    EXPECT_EQ(library.path(), paths.library_file());
    // Loading must not even create the data directory when there is nothing to read.
    EXPECT_FALSE(fs::exists(paths.data));
}

TEST_F(LibraryTest, WritesTheKeysInTheirFixedOrderWithTwoSpaceIndent)
{
    auto library = reload();
    library.add(item("18bcfe56800", "/v/a.mp4"));
    ASSERT_TRUE(library.save());
    // The raw string pins the exact bytes: keys in declaration order, not alphabetical, two-space
    // indent and no trailing newline.
    EXPECT_EQ(read_file(paths.library_file()), R"([
  {
    "id": "18bcfe56800",
    "video_path": "/v/a.mp4",
    "srt_path": "/v/a.srt",
    "other_files": [
      "/v/a.vtt",
      "/v/a.ja.srt"
    ],
    "created_at": 1700000000,
    "duration_secs": 61.25,
    "transcriber": "ElevenLabs",
    "translator": "",
    "language": "ja"
  }
])");
}

TEST_F(LibraryTest, ReadsBackWhatItWroteIgnoringUnknownKeysAndEarlierDuplicates)
{
    // Built by hand to check reading rules. Of duplicate keys the last one wins, so created_at
    // "soon" is overridden by 5 and other_files [3] by the list. The unknown "extra" is skipped
    // whatever it nests. The integer 3 is read as the double 3.0.
    write_file(paths.library_file(), R"([
        {"id": "b", "video_path": "/v/b.mp4", "srt_path": "/v/b.srt", "created_at": "soon", "created_at": 5,
         "duration_secs": 3, "extra": {"id": 1, "more": [{"created_at": null}, []]}},
        {"id": "a", "video_path": "/v/a.mp4", "srt_path": "/v/a.srt", "other_files": [3],
         "other_files": ["/v/a.vtt", "/v/a.ja.srt"], "created_at": 1700000000,
         "duration_secs": 61.25, "transcriber": "ElevenLabs", "translator": "Gemini", "language": "ja"}])");
    const auto items = reload().items();
    ASSERT_EQ(items.size(), 2u);
    // The first entry has none of the optional keys, so transcriber, translator and other_files
    // come back empty.
    EXPECT_EQ(items[0], (LibraryItem{"b", "/v/b.mp4", "/v/b.srt", 5, 3.0, "", "", {}}));
    auto second = item("a", "/v/a.mp4");
    second.translator = "Gemini";
    EXPECT_EQ(items[1], second);

    // Saving an unchanged reload and reading it again must give the same items, so nothing is lost
    // in a round trip.
    auto library = reload();
    ASSERT_TRUE(library.save());
    EXPECT_EQ(reload().items(), items);
}

// The files set aside beside library.json, by name.
std::vector<fs::path> set_aside(const Paths& paths)
{
    // Sorted after collecting because directory_iterator gives no defined order.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(paths.data))
        if (entry.path().filename().string().starts_with("library.json.unreadable-"))
            found.push_back(entry.path());
    std::ranges::sort(found);
    return found;
}

TEST_F(LibraryTest, AnUnreadableLibraryIsSetAsideAndNeverOverwritten)
{
    // The start of an entry that the cut-short case finishes with a trailing comma and no closing
    // bracket.
    const std::string entry = R"([{"id": "a", "video_path": "/v/a.mp4", "srt_path": "/v/a.srt", )";
    // Each pair is file text and a piece of the reason the problem message must contain. The cases
    // cover bad syntax, empty input, text cut short, a byte rejected as ill-formed UTF-8, and JSON
    // that parses but is not a list.
    const std::pair<std::string, std::string_view> bad_files[] = {
        {"not json", "parse error at line 1, column 2"},
        {"", "unexpected end of input"},
        {entry + R"("created_at": 5, "duration_secs": 1}, )", "parse error"}, // cut short
        {"[\"\377\"]", "ill-formed UTF-8"},
        {"[1, ", "unexpected end of input"},
        {R"({"id": "a"})", "it does not hold a list"},
        {"null", "it does not hold a list"},
    };
    // A readable but broken library is not a reason to fall back on the old file.
    write_file(history, R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "srtFileName": "h.srt",)"
                        R"( "durationSec": 1}])");
    // The bad files are written in turn into the same directory, so the number of set-aside files
    // must grow by one each round.
    for (std::size_t i = 0; i < std::size(bad_files); ++i) {
        const auto& [bad, reason] = bad_files[i];
        write_file(paths.library_file(), bad);
        auto library = reload();
        // A file that cannot be read yields an empty library, even though history.json is present
        // and readable.
        EXPECT_TRUE(library.items().empty()) << bad;

        const auto kept = set_aside(paths);
        ASSERT_EQ(kept.size(), i + 1) << "no earlier file set aside is overwritten: " << bad;
        // Finds this round's set-aside copy by its content, since the file name alone does not
        // show which round made it.
        const auto mine =
            std::ranges::find_if(kept, [&](const fs::path& file) { return read_file(file) == bad; });
        ASSERT_NE(mine, kept.end()) << bad;
        ASSERT_TRUE(library.problem()) << bad;
        const auto& problem = *library.problem();
        // The message must name the original path, the reason in parentheses, and the exact
        // set-aside path found on disk.
        EXPECT_TRUE(problem.starts_with(path_text(paths.library_file()) + " could not be read (")) << problem;
        EXPECT_TRUE(
            problem.ends_with("); it was kept as " + path_text(*mine) + " and a new library was started"))
            << problem;
        EXPECT_NE(problem.find(reason), std::string::npos) << problem;

        // Saving after the file was set aside writes a new library.json with only the new entry,
        // and the kept copy stays byte for byte as it was.
        library.add(item("new", "/v/new.mp4"));
        ASSERT_TRUE(library.save());
        EXPECT_EQ(ids(reload()), std::vector<std::string>{"new"}) << bad;
        EXPECT_EQ(read_file(*mine), bad);
    }
}

// An entry of the library as written by hand, with `members` after the paths.
std::string entry(std::string_view id, std::string_view members)
{
    // Gives each entry an id and a matching /v/<id>.mp4 path, so entries differ by video and add
    // does not treat them as the same video.
    return R"({"id": ")" + std::string(id) + R"(", "video_path": "/v/)" + std::string(id) +
           R"(.mp4", "srt_path": "/v/a.srt", )" + std::string(members) + "}";
}

TEST_F(LibraryTest, EntriesThatDoNotReadAreLeftOutAndTheFileIsKeptBeforeTheNextSave)
{
    // The required members that make an entry readable. Cases add a bad value to these or leave
    // one of them out.
    const std::string good = R"("created_at": 5, "duration_secs": 1)";
    // Each bad text goes in second place, so every reason names entry 2. Unlike history.json,
    // library.json rejects negative or fractional created_at values and null or non-string text
    // fields, and other_files must be a list of strings only.
    const std::pair<std::string, std::string_view> bad_entries[] = {
        {entry("b", R"("created_at": 5, "duration_secs": "60")"),
         "entry 2: \"duration_secs\" holds the wrong kind of value"},
        {"1", "entry 2 is not an object"},
        {R"([{"id": "x"}, [2]])", "entry 2 is not an object"},
        {R"(null)", "entry 2 is not an object"},
        {entry("b", R"("duration_secs": 1)"), "entry 2 has no \"created_at\""},
        {entry("b", R"("created_at": -5, "duration_secs": 1)"),
         "entry 2: \"created_at\" holds the wrong kind of value"},
        {entry("b", R"("created_at": 5.5, "duration_secs": 1)"),
         "entry 2: \"created_at\" holds the wrong kind of value"},
        {entry("b", good + R"(, "transcriber": null)"),
         "entry 2: \"transcriber\" holds the wrong kind of value"},
        {entry("b", good + R"(, "translator": {"a": [1]})"),
         "entry 2: \"translator\" holds the wrong kind of value"},
        {R"({"id": 7, "video_path": "/v/b.mp4", "srt_path": "/v/b.srt", )" + good + "}",
         "entry 2: \"id\" holds the wrong kind of value"},
        {entry("b", good + R"(, "other_files": "/v/b.vtt")"),
         "entry 2: \"other_files\" holds the wrong kind of value"},
        {entry("b", good + R"(, "other_files": ["/v/b.vtt", 3])"),
         "entry 2: \"other_files\" holds the wrong kind of value"},
        {entry("b", good + R"(, "other_files": [["/v/b.vtt"]])"),
         "entry 2: \"other_files\" holds the wrong kind of value"},
    };
    for (const auto& [bad, reason] : bad_entries) {
        // Clears the previous case's files, including its set-aside copy, so the count below
        // starts at zero.
        fs::remove_all(paths.data);
        const auto text = "[" + entry("a", good) + ",\n" + bad + ",\n" + entry("c", good) + "]";
        write_file(paths.library_file(), text);
        auto library = reload();
        EXPECT_EQ(ids(library), (std::vector<std::string>{"a", "c"})) << bad;
        ASSERT_TRUE(library.problem()) << bad;
        // A partly bad file yields the good entries and a message saying it will be kept beside
        // itself on the next save.
        EXPECT_EQ(*library.problem(),
                  path_text(paths.library_file()) + " has 1 entry that could not be read (" +
                      std::string(reason) +
                      "); it is left out of the library, and the file as it is will be kept beside itself "
                      "before the library is next saved");
        // The copy is made at save time, not at load, so nothing is written yet.
        EXPECT_TRUE(set_aside(paths).empty()) << "loading writes nothing";

        library.add(item("new", "/v/new.mp4"));
        // The copy shares the pending set-aside, so whichever object saves first keeps the file
        // and the others do not keep it again. Three saves leave exactly one copy.
        const Library copy = library;
        ASSERT_TRUE(library.save());
        ASSERT_TRUE(copy.save());
        ASSERT_TRUE(library.save());
        const auto kept = set_aside(paths);
        ASSERT_EQ(kept.size(), 1u) << "kept once, whichever copy saves: " << bad;
        EXPECT_EQ(read_file(kept.front()), text);
        const auto again = reload();
        // Once saved, the file holds only readable entries, so a reload reports no problem.
        EXPECT_EQ(ids(again), (std::vector<std::string>{"new", "a", "c"}));
        EXPECT_FALSE(again.problem());
    }
}

TEST_F(LibraryTest, ConvertsTheOlderHistoryFileWithoutTouchingIt)
{
    // Older field names. createdAt may be fractional, and srtFileName is a bare name, not a path.
    const std::string old = R"([
        {"id": "1", "createdAt": 12.9, "videoPath": "/v/x.mp4", "srtFileName": "x.srt", "durationSec": 90.5},
        {"id": "2", "createdAt": 1700000000, "videoPath": "/v/y.mp4", "srtFileName": "y.srt", "durationSec": 3}])";
    write_file(history, old);
    auto library = reload();
    const auto items = library.items();
    ASSERT_EQ(items.size(), 2u);
    // srtFileName is resolved under data/transcripts, and createdAt 12.9 is truncated to 12.
    EXPECT_EQ(items[0],
              (LibraryItem{"1", "/v/x.mp4", paths.data / "transcripts" / "x.srt", 12, 90.5, "", "", {}}));
    EXPECT_EQ(items[1].created_at, 1'700'000'000u);
    EXPECT_FALSE(fs::exists(paths.library_file())) << "loading writes nothing";

    // Saving writes library.json, which from then on wins over history.json. The older file keeps
    // both entries untouched.
    library.remove("1");
    ASSERT_TRUE(library.save());
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"2"}) << "once saved, library.json is read instead";
    EXPECT_EQ(read_file(history), old);
}

TEST_F(LibraryTest, HistoryEntriesThatDoNotReadAreLeftOut)
{
    // Entry 2 has a string durationSec and entry 3 has no srtFileName, so two are dropped. The
    // message counts both but gives the reason of the first, entry 2.
    const std::string old = R"([
        {"id": "1", "createdAt": 1, "videoPath": "/v/x.mp4", "srtFileName": "x.srt", "durationSec": 1},
        {"id": "2", "createdAt": 1, "videoPath": "/v/y.mp4", "srtFileName": "y.srt", "durationSec": "60"},
        {"id": "3", "createdAt": 1, "videoPath": "/v/z.mp4", "durationSec": 1},
        {"id": "4", "createdAt": 1, "videoPath": "/v/w.mp4", "srtFileName": "w.srt", "durationSec": 1}])";
    write_file(history, old);
    auto library = reload();
    EXPECT_EQ(ids(library), (std::vector<std::string>{"1", "4"}));
    ASSERT_TRUE(library.problem());
    EXPECT_EQ(*library.problem(),
              path_text(history) + " has 2 entries that could not be read (entry 2: \"durationSec\" holds "
                                   "the wrong kind of value); they are left out of the library, and the file "
                                   "is left as it is");
    ASSERT_TRUE(library.save());
    EXPECT_EQ(read_file(history), old);
    // Only history.json and library.json exist, so no set-aside copy was made for the older file.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths.data), fs::directory_iterator{}), 2)
        << "nothing is kept beside the older file, which stays as it is";
}

TEST_F(LibraryTest, HistoryTimesAreTruncatedIntoTheUnsignedRange)
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Unlike library.json, history times are truncated toward zero and clamped. 12.9 gives 12,
    // anything below 1 including negatives gives 0, and values at or past 2^64 give the maximum.
    // 18446744073709549568.0 is 2^64 minus 2048, a double exactly representable below 2^64, so it
    // passes through unchanged.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"12.9", 12},
        {"0.99", 0},
        {"-0.5", 0},
        {"-3", 0},
        {"-1e300", 0},
        {"1e300", max},
        {"18446744073709551615", max},
        {"18446744073709551616", max},
        {"18446744073709549568.0", 18446744073709549568u},
    };
    for (auto [created_at, want] : cases) {
        write_file(history, std::string(R"([{"id": "1", "createdAt": )") + std::string(created_at) +
                                R"(, "videoPath": "/v/x.mp4", "srtFileName": "x.srt", "durationSec": 1}])");
        const auto items = reload().items();
        ASSERT_EQ(items.size(), 1u) << created_at;
        EXPECT_EQ(items[0].created_at, want) << created_at;
    }
}

TEST_F(LibraryTest, FallsBackToHistoryOnlyWhenTheLibraryIsMissing)
{
    write_file(history, R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "srtFileName": "h.srt",)"
                        R"( "durationSec": 1}])");
    // A directory with content at library.json's path exists but cannot be read as a file, so
    // history.json must not be used.
    fs::create_directories(paths.library_file() / "inside");
    const auto library = reload();
    EXPECT_TRUE(library.items().empty()) << "a directory in its place is there but unreadable";
    ASSERT_EQ(set_aside(paths).size(), 1u);
    // The whole directory is moved aside with its contents, not just renamed empty.
    EXPECT_TRUE(fs::exists(set_aside(paths).front() / "inside"));
    // With library.json now gone, the next load falls back to the history file, and that alone is
    // no problem.
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"h"}) << "once it is out of the way";
    EXPECT_FALSE(reload().problem());

    // Whole-file garbage, a string createdAt, and a missing srtFileName. Each leaves no usable
    // entry.
    const std::string_view bad_histories[] = {
        "nope",
        R"([{"id": "h", "createdAt": "1", "videoPath": "/v/h.mp4", "srtFileName": "h.srt", "durationSec": 1}])",
        R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "durationSec": 1}])",
    };
    for (auto bad : bad_histories) {
        write_file(history, bad);
        EXPECT_TRUE(reload().items().empty()) << bad;
        EXPECT_EQ(read_file(history), bad) << "the older file is only ever read";
    }
}

TEST_F(LibraryTest, AddReplacesTheSameVideoAndPutsItFirst)
{
    auto library = reload();
    library.add(item("1", "/v/a.mp4"));
    library.add(item("2", "/v/b.mp4"));
    // std::filesystem::path compares element by element, so the doubled separator matches /v/a.mp4
    // and entry 3 replaces entry 1.
    library.add(item("3", "/v//a.mp4")); // the same path, component by component
    library.add(item("4", "/v/a.mp4/")); // not the same: a trailing empty component
    // 3 replaced 1 and moved to the front; 4 is a different video and sits before it.
    EXPECT_EQ(ids(library), (std::vector<std::string>{"4", "3", "2"}));
    EXPECT_FALSE(fs::exists(paths.library_file())) << "adding changes memory only";
    ASSERT_TRUE(library.save());
    EXPECT_EQ(ids(reload()), ids(library));
}

TEST_F(LibraryTest, RemoveDropsEveryEntryWithTheId)
{
    // Duplicate ids are allowed on disk because add replaces by video path, not by id.
    write_file(paths.library_file(), R"([
        {"id": "a", "video_path": "/v/1.mp4", "srt_path": "/v/1.srt", "created_at": 1, "duration_secs": 1},
        {"id": "b", "video_path": "/v/2.mp4", "srt_path": "/v/2.srt", "created_at": 1, "duration_secs": 1},
        {"id": "a", "video_path": "/v/3.mp4", "srt_path": "/v/3.srt", "created_at": 1, "duration_secs": 1}])");
    auto library = reload();
    library.remove("a");
    // Removing an id that is not present changes nothing and raises no error.
    library.remove("absent");
    EXPECT_EQ(ids(library), std::vector<std::string>{"b"});
    ASSERT_TRUE(library.save());
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"b"});
}

TEST_F(LibraryTest, AFailedSaveIsReportedAndTheChangeKeptForTheNextSave)
{
    auto library = reload();
    // A directory at library.json makes the final rename fail, so save reports an Io error.
    fs::create_directories(paths.library_file()); // the rename onto it fails
    library.add(item("1", "/v/a.mp4"));
    const auto saved = library.save();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<Error::Io>());
    // A failed save leaves the in-memory list as it was, so a later save still writes the change.
    EXPECT_EQ(ids(library), std::vector<std::string>{"1"});

    fs::remove(paths.library_file());
    library.add(item("2", "/v/b.mp4"));
    ASSERT_TRUE(library.save());
    // After the blocking directory is removed, one save writes both entries, newest first.
    EXPECT_EQ(ids(reload()), (std::vector<std::string>{"2", "1"}));
}

TEST_F(LibraryTest, RefusesToSaveOverAnUnreadableFileItCouldNotSetAside)
{
    // A data directory so deep that "library.json" and its temporary fit the
    // system's path limit but the longer set-aside name does not: a rename
    // that fails even for root while a save would still succeed.
    const std::size_t library_length = PATH_MAX - std::string_view(".unreadable-20260101-000000").size();
    auto data = dir.path();
    // Appends directories of 'd's until data, a separator and "library.json" add up to
    // library_length exactly. Each step adds one separator plus room characters, which is 13 short
    // of the target.
    while (data.native().size() + 1 + fs::path("library.json").native().size() < library_length) {
        const auto room =
            library_length - data.native().size() - 2 - fs::path("library.json").native().size();
        // The 200-character cap keeps each directory name within the usual per-component limit, so
        // only the total length fails.
        data /= std::string(std::min<std::size_t>(room, 200), 'd');
    }
    // Keeps the fixture's config and cache paths and swaps in the deep data directory.
    const Paths deep{paths.config, data, paths.cache};
    ASSERT_EQ(deep.library_file().native().size(), library_length);
    write_file(deep.library_file(), "[{");

    auto library = Library::load(deep);
    EXPECT_TRUE(library.items().empty());
    ASSERT_TRUE(library.problem());
    EXPECT_NE(library.problem()->find("could not be moved aside (File name too long)"), std::string::npos)
        << *library.problem();
    library.add(item("1", "/v/a.mp4"));
    const auto saved = library.save();
    ASSERT_FALSE(saved);
    // The unreadable file could not be set aside, so save refuses instead of replacing it, and the
    // bytes stay "[{".
    EXPECT_EQ(saved.error().display(),
              path_text(deep.library_file()) + " could not be read or moved aside, so it is not saved over");
    EXPECT_EQ(read_file(deep.library_file()), "[{");

    // Nor over entries it left out and could not keep a copy of.
    const auto partly = "[" + entry("a", R"("created_at": 5, "duration_secs": 1)") + ", 2]";
    write_file(deep.library_file(), partly);
    library = Library::load(deep);
    EXPECT_EQ(ids(library), std::vector<std::string>{"a"});
    library.add(item("1", "/v/a.mp4"));
    const auto refused = library.save();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("File name too long"), std::string::npos)
        << refused.error().display();
    EXPECT_EQ(read_file(deep.library_file()), partly);
}

TEST_F(LibraryTest, TextThatIsNotUtf8IsWrittenWithReplacementsAndKeptInMemory)
{
    auto library = reload();
    // The backslash escapes put bytes that are not valid UTF-8 into the id, the video and subtitle
    // paths, and the transcriber.
    auto odd = item("\377id", "/v/caf\351.mp4");
    odd.srt_path = "/v/caf\351.srt";
    odd.transcriber = "x\377";
    library.add(odd);
    ASSERT_TRUE(library.save());
    // Memory keeps the original bytes; only the written file gets U+FFFD replacements, as the
    // reload below shows.
    EXPECT_EQ(library.items().front(), odd);

    const auto items = reload().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].video_path, "/v/caf\uFFFD.mp4");
    EXPECT_EQ(items[0].srt_path, "/v/caf\uFFFD.srt");
    EXPECT_EQ(items[0].id, "\uFFFDid");
    EXPECT_EQ(items[0].transcriber, "x\uFFFD");
}

TEST_F(LibraryTest, ANonFiniteDurationIsWrittenAsZeroSoTheFileStaysReadable)
{
    auto library = reload();
    auto broken = item("1", "/v/a.mp4");
    // NaN cannot be written as a JSON number, so save writes 0 and the file still loads. The entry
    // is added last, so it is items[0].
    broken.duration_secs = std::numeric_limits<double>::quiet_NaN();
    library.add(item("2", "/v/b.mp4"));
    library.add(broken);
    ASSERT_TRUE(library.save());
    const auto items = reload().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].duration_secs, 0.0);
}

// The list is written entry by entry; the bytes are those of the JSON
// library's own pretty printing of the whole list.
TEST_F(LibraryTest, WritesTheBytesOfTheJsonLibrarysPrettyPrinting)
{
    // Covers quotes, backslashes and tabs in paths, bytes that are not UTF-8, control characters,
    // the largest created_at, a huge duration, a negative duration, and infinity.
    std::vector<LibraryItem> items = {
        {"1",
         "/v/\"quoted\"\\back\tslash.mp4",
         "/v/a.srt",
         0,
         0.1,
         "ElevenLabs",
         "Gemini",
         {"/v/a \"b\".vtt", "/v/\xe6\x97\xa5.en-ja.ass"},
         "en"},
        {"2",
         "/v/\xe6\x97\xa5\xe6\x9c\xac.mp4",
         "/v/b.srt",
         18'446'744'073'709'551'615u,
         1e21,
         "\x01\x7f",
         "",
         {}},
        {"3", "/v/c.mp4", "/v/c.srt", 1, 3725.0, "bad\xff", "x", {"/v/c.ja.srt"}},
        {"4", "/v/d.mp4", "/v/d.srt", 1, -1e-7, "", "", {}},
        {"5", "/v/e.mp4", "/v/e.srt", 1, std::numeric_limits<double>::infinity(), "", "", {}},
    };
    // Enough more for the text to go out in several pieces.
    for (int i = 6; i < 600; ++i) {
        const auto name = "/v/" + std::to_string(i);
        items.push_back(
            {std::to_string(i), name + ".mp4", name + ".srt", 1, 2.0, "xAI", "", {name + ".vtt"}});
    }
    // The expected text is the same list built with nlohmann::ordered_json, in the written key
    // order, with non-finite durations turned into 0.0. It is dumped with a two-space indent and
    // invalid UTF-8 replaced.
    auto expected = nlohmann::ordered_json::array();
    for (const auto& entry : items) {
        auto others = nlohmann::ordered_json::array();
        for (const auto& file : entry.other_files) others.push_back(path_text(file));
        expected.push_back({{"id", entry.id},
                            {"video_path", path_text(entry.video_path)},
                            {"srt_path", path_text(entry.srt_path)},
                            {"other_files", others},
                            {"created_at", entry.created_at},
                            {"duration_secs", std::isfinite(entry.duration_secs) ? entry.duration_secs : 0.0},
                            {"transcriber", entry.transcriber},
                            {"translator", entry.translator},
                            {"language", entry.language}});
    }

    auto library = reload();
    // Added in reverse because each add goes to the front, so the library ends up in the order of
    // items.
    for (const auto& entry : std::views::reverse(items)) library.add(entry);
    ASSERT_TRUE(library.save());
    EXPECT_EQ(read_file(paths.library_file()),
              expected.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));

    for (const auto& entry : items) library.remove(entry.id);
    ASSERT_TRUE(library.save());
    // Removing every entry still writes a valid empty list, with no newline inside the brackets.
    EXPECT_EQ(read_file(paths.library_file()), "[]");
}

TEST_F(LibraryTest, ASnapshotOrCopyStaysAsItWasAndAnOlderCopyNeverOverwritesANewerSave)
{
    auto library = reload();
    library.add(item("1", "/v/a.mp4"));
    // The snapshot taken before the second add still holds one entry afterwards.
    const auto snapshot = library.snapshot();
    const Library older = library;
    library.add(item("2", "/v/b.mp4"));
    EXPECT_EQ(snapshot->size(), 1u);
    EXPECT_EQ(ids(older), std::vector<std::string>{"1"});

    ASSERT_TRUE(library.save());
    // The older copy saves after the newer one; the file must still hold both entries, the newer
    // save's content.
    ASSERT_TRUE(older.save());
    EXPECT_EQ(ids(reload()), (std::vector<std::string>{"2", "1"}));
}

TEST_F(LibraryTest, CopiesSavedFromManyThreadsLeaveTheNewestWhole)
{
    auto library = reload();
    std::vector<Library> copies;
    // Copy i holds i + 1 entries, so copies differ in how new they are and the last equals
    // library.
    for (int i = 0; i < 16; ++i) {
        library.add(item(std::to_string(i), "/v/" + std::to_string(i) + ".mp4"));
        copies.push_back(library);
    }
    std::vector<Result<void>> saved(copies.size());
    {
        // The jthreads join as this block ends, so every save has finished before the results are
        // checked.
        std::vector<std::jthread> savers;
        for (std::size_t i = 0; i < copies.size(); ++i)
            savers.emplace_back([&, i] { saved[i] = copies[i].save(); });
    }
    for (const auto& result : saved) EXPECT_TRUE(result) << result.error().display();
    // Whatever order the threads ran in, the file holds the newest copy's 16 entries in full.
    EXPECT_EQ(ids(reload()), ids(library));
}

} // namespace
} // namespace orvanta
