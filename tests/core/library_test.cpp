#include "core/library.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

LibraryItem item(std::string id, fs::path video)
{
    return LibraryItem{.id = std::move(id),
                       .video_path = std::move(video),
                       .srt_path = "/v/a.srt",
                       .created_at = 1'700'000'000,
                       .duration_secs = 61.25,
                       .transcriber = "ElevenLabs",
                       .translator = ""};
}

std::vector<std::string> ids(const Library& library)
{
    std::vector<std::string> out;
    for (const auto& entry : library.items()) out.push_back(entry.id);
    return out;
}

class LibraryTest : public ::testing::Test
{
  protected:
    TempDir dir;
    Paths paths = Paths::under(dir.path());
    fs::path history = paths.data / "history.json";

    Library reload() const { return Library::load(paths); }
};

TEST_F(LibraryTest, StartsEmptyWithoutFilesAndCreatesNothing)
{
    const auto library = reload();
    EXPECT_TRUE(library.items().empty());
    EXPECT_EQ(library.path(), paths.library_file());
    EXPECT_FALSE(fs::exists(paths.data));
}

TEST_F(LibraryTest, WritesTheKeysInTheirFixedOrderWithTwoSpaceIndent)
{
    auto library = reload();
    ASSERT_TRUE(library.add(item("18bcfe56800", "/v/a.mp4")));
    EXPECT_EQ(read_file(paths.library_file()), R"([
  {
    "id": "18bcfe56800",
    "video_path": "/v/a.mp4",
    "srt_path": "/v/a.srt",
    "created_at": 1700000000,
    "duration_secs": 61.25,
    "transcriber": "ElevenLabs",
    "translator": ""
  }
])");
}

TEST_F(LibraryTest, ReadsBackWhatItWroteAndIgnoresUnknownKeys)
{
    write_file(paths.library_file(), R"([
        {"id": "b", "video_path": "/v/b.mp4", "srt_path": "/v/b.srt", "created_at": 5,
         "duration_secs": 3, "extra": {"x": 1}},
        {"id": "a", "video_path": "/v/a.mp4", "srt_path": "/v/a.srt", "created_at": 1700000000,
         "duration_secs": 61.25, "transcriber": "ElevenLabs", "translator": "Gemini"}])");
    const auto items = reload().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (LibraryItem{"b", "/v/b.mp4", "/v/b.srt", 5, 3.0, "", ""}));
    auto second = item("a", "/v/a.mp4");
    second.translator = "Gemini";
    EXPECT_EQ(items[1], second);

    auto library = reload();
    ASSERT_TRUE(library.save());
    EXPECT_EQ(reload().items(), items);
}

TEST_F(LibraryTest, AnyBadEntryEmptiesTheListAndTheNextAddWritesOnlyTheNewOne)
{
    const std::string entry = R"([{"id": "a", "video_path": "/v/a.mp4", "srt_path": "/v/a.srt", )";
    const std::string bad_files[] = {
        "not json",
        "",
        "[1]",
        "[\"\377\"]",
        R"({"id": "a"})",
        entry + R"("duration_secs": 1}])", // no created_at
        entry + R"("created_at": -5, "duration_secs": 1}])",
        entry + R"("created_at": 5.5, "duration_secs": 1}])",
        entry + R"("created_at": 5, "duration_secs": "1"}])",
        entry + R"("created_at": 5, "duration_secs": 1, "transcriber": null}])",
        R"([{"id": 7, "video_path": "/v/a.mp4", "srt_path": "/v/a.srt", "created_at": 5, "duration_secs": 1}])",
    };
    // A readable but broken library is not a reason to fall back on the old file.
    write_file(history, R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "srtFileName": "h.srt",)"
                        R"( "durationSec": 1}])");
    for (const auto& bad : bad_files) {
        write_file(paths.library_file(), bad);
        auto library = reload();
        EXPECT_TRUE(library.items().empty()) << bad;
        EXPECT_EQ(read_file(paths.library_file()), bad) << "loading leaves the file alone";
        ASSERT_TRUE(library.add(item("new", "/v/new.mp4")));
        EXPECT_EQ(ids(reload()), std::vector<std::string>{"new"}) << bad;
    }
}

TEST_F(LibraryTest, ConvertsTheOlderHistoryFileWithoutTouchingIt)
{
    const std::string old = R"([
        {"id": "1", "createdAt": 12.9, "videoPath": "/v/x.mp4", "srtFileName": "x.srt", "durationSec": 90.5},
        {"id": "2", "createdAt": 1700000000, "videoPath": "/v/y.mp4", "srtFileName": "y.srt", "durationSec": 3}])";
    write_file(history, old);
    auto library = reload();
    const auto items = library.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0],
              (LibraryItem{"1", "/v/x.mp4", paths.data / "transcripts" / "x.srt", 12, 90.5, "", ""}));
    EXPECT_EQ(items[1].created_at, 1'700'000'000u);
    EXPECT_FALSE(fs::exists(paths.library_file())) << "loading writes nothing";

    ASSERT_TRUE(library.remove("1"));
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"2"}) << "once saved, library.json is read instead";
    EXPECT_EQ(read_file(history), old);
}

TEST_F(LibraryTest, HistoryTimesAreTruncatedIntoTheUnsignedRange)
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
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

TEST_F(LibraryTest, FallsBackToHistoryOnlyWhenTheLibraryCannotBeRead)
{
    write_file(history, R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "srtFileName": "h.srt",)"
                        R"( "durationSec": 1}])");
    fs::create_directories(paths.library_file());
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"h"}) << "a directory in its place is unreadable";

    const std::string_view bad_histories[] = {
        "nope",
        R"([{"id": "h", "createdAt": "1", "videoPath": "/v/h.mp4", "srtFileName": "h.srt", "durationSec": 1}])",
        R"([{"id": "h", "createdAt": 1, "videoPath": "/v/h.mp4", "durationSec": 1}])",
    };
    for (auto bad : bad_histories) {
        write_file(history, bad);
        EXPECT_TRUE(reload().items().empty()) << bad;
    }
}

TEST_F(LibraryTest, AddReplacesTheSameVideoAndPutsItFirst)
{
    auto library = reload();
    ASSERT_TRUE(library.add(item("1", "/v/a.mp4")));
    ASSERT_TRUE(library.add(item("2", "/v/b.mp4")));
    ASSERT_TRUE(library.add(item("3", "/v//a.mp4"))); // the same path, component by component
    ASSERT_TRUE(library.add(item("4", "/v/a.mp4/"))); // not the same: a trailing empty component
    EXPECT_EQ(ids(library), (std::vector<std::string>{"4", "3", "2"}));
    EXPECT_EQ(ids(reload()), ids(library));
}

TEST_F(LibraryTest, RemoveDropsEveryEntryWithTheIdAndAlwaysSaves)
{
    write_file(paths.library_file(), R"([
        {"id": "a", "video_path": "/v/1.mp4", "srt_path": "/v/1.srt", "created_at": 1, "duration_secs": 1},
        {"id": "b", "video_path": "/v/2.mp4", "srt_path": "/v/2.srt", "created_at": 1, "duration_secs": 1},
        {"id": "a", "video_path": "/v/3.mp4", "srt_path": "/v/3.srt", "created_at": 1, "duration_secs": 1}])");
    auto library = reload();
    ASSERT_TRUE(library.remove("a"));
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"b"});

    fs::remove(paths.library_file());
    ASSERT_TRUE(library.remove("absent"));
    EXPECT_EQ(ids(reload()), std::vector<std::string>{"b"}) << "the absent id still caused a save";
}

TEST_F(LibraryTest, AFailedSaveIsReportedAndTheChangeKeptForTheNextSave)
{
    fs::create_directories(paths.library_file()); // the rename onto it fails
    auto library = reload();
    const auto added = library.add(item("1", "/v/a.mp4"));
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is<Error::Io>());
    EXPECT_EQ(ids(library), std::vector<std::string>{"1"});
    EXPECT_FALSE(library.remove("other"));

    fs::remove(paths.library_file());
    ASSERT_TRUE(library.add(item("2", "/v/b.mp4")));
    EXPECT_EQ(ids(reload()), (std::vector<std::string>{"2", "1"}));
}

TEST_F(LibraryTest, TextThatIsNotUtf8IsWrittenWithReplacementsAndKeptInMemory)
{
    auto library = reload();
    auto odd = item("\377id", "/v/caf\351.mp4");
    odd.srt_path = "/v/caf\351.srt";
    odd.transcriber = "x\377";
    ASSERT_TRUE(library.add(odd));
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
    broken.duration_secs = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(library.add(item("2", "/v/b.mp4")));
    ASSERT_TRUE(library.add(broken));
    const auto items = reload().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].duration_secs, 0.0);
}

} // namespace
} // namespace orvanta
