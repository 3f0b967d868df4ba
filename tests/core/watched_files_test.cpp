/*
 * Checks two helpers of the watched-files code: folder_for, which picks the watch folder a path
 * belongs to by whole path components, and unix_secs, which turns an optional time point into
 * whole seconds since the epoch.
 */
#include "core/watched_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(WatchedFiles, FolderForComparesWholeComponents)
{
    // The first flag lets a folder claim files in its subfolders: "/v/flat" lacks it, so
    // "/v/flat/sub/a.mp4" falls through to "/v". The trailing slash on "/v/tree/" still matches.
    const std::vector<WatchFolder> folders = {
        {"/v/flat", false, false, false, 1},
        {"/v/tree/", true, false, false, 2},
        {"/v", true, false, false, 3},
    };
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"/v/flat/a.mp4", 1},     {"/v/flat/sub/a.mp4", 3},  {"/v/tree/a.mp4", 2},
        {"/v/tree/x/y/a.mp4", 2}, {"/v/treehouse/a.mp4", 3}, {"/w/a.mp4", 0},
    };
    for (auto [path, want] : cases) {
        const auto* folder = watch::folder_for(path, folders);
        // added_at tells the folders apart, and 0 stands for no match, as for "/w/a.mp4".
        EXPECT_EQ(folder ? folder->added_at : 0, want) << path;
    }
}

TEST(WatchedFiles, UnixSecsTruncatesAndFloorsAtTheEpoch)
{
    using std::chrono::system_clock;
    // -1500 ms yields 0 rather than a negative count, and 1999 ms truncates to 1.
    const std::pair<std::optional<system_clock::time_point>, std::uint64_t> cases[] = {
        {std::nullopt, 0},
        {system_clock::time_point(-1500ms), 0},
        {system_clock::time_point(1999ms), 1},
        {system_clock::time_point(1'700'000'000s), 1'700'000'000},
    };
    for (auto [time, want] : cases) EXPECT_EQ(watch::unix_secs(time), want);
}

} // namespace
} // namespace orvanta
