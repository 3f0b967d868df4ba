/*
 * Checks that watch::follow calls its callback each time a watched file changes. This holds when
 * the file is replaced, deleted, moved or recreated, and when its folder is deleted and created
 * again. Writing a different file in the same folder must not call it. The returned handle is held
 * in a local for the whole test.
 */
#include "core/file_follower.hpp"

#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

TEST(FileFollower, HearsTheFileChangeAndItsFolderGoAndReturn)
{
    TempDir dir;
    const auto folder = dir / "config";
    const auto file = folder / "config.toml";
    fs::create_directories(folder);
    std::atomic<int> calls = 0;
    Runtime rt;
    // The tick is handed to follow, and every wait in the test is a multiple of it.
    const auto tick = 100ms;
    auto handle = watch::follow(
        file, rt, [&] { ++calls; }, tick);
    // Written again until heard: the folder is watched from a moment after the start.
    ASSERT_TRUE(test::eventually(
        [&] {
            write_file(file, "a = 1\n");
            return calls > 0;
        },
        5s));

    // Each change must raise the call count on its own, and they run in order, so later steps
    // depend on the state the earlier ones leave.
    const std::pair<std::string, std::function<void()>> changes[] = {
        {"written", [&] { write_file(file, "a = 2\n"); }},
        {"replaced",
         [&] {
             write_file(folder / "config.toml.tmp", "a = 3\n");
             fs::rename(folder / "config.toml.tmp", file);
         }},
        {"deleted", [&] { fs::remove(file); }},
        {"written anew", [&] { write_file(file, "a = 4\n"); }},
        {"moved away", [&] { fs::rename(file, dir / "elsewhere.toml"); }},
        {"folder deleted", [&] { fs::remove_all(folder); }},
        {"folder back", [&] { fs::create_directories(folder); }},
        {"written in the folder back", [&] { write_file(file, "a = 4\n"); }},
    };
    for (const auto& [what, change] : changes) {
        std::this_thread::sleep_for(2 * tick); // the calls of the last change are in
        // Reads the count after the quiet wait, so only calls caused by this change can raise it.
        const int before = calls;
        change();
        EXPECT_TRUE(test::eventually([&] { return calls > before; }, 5s)) << what;
    }

    std::this_thread::sleep_for(2 * tick);
    const int before = calls;
    // A sibling file in the watched folder must stay unheard. Since nothing is expected, a fixed
    // wait of three ticks stands in for an eventually.
    write_file(folder / "other.toml", "b = 1\n");
    std::this_thread::sleep_for(3 * tick);
    EXPECT_EQ(calls, before) << "another file in the folder was taken for this one";
}

} // namespace
} // namespace orvanta
