#include "core/paths.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Paths, OrvantaHomeOverridesEverything)
{
    ScopedEnv home("ORVANTA_HOME", "/x");
    const auto paths = Paths::system();
    EXPECT_EQ(paths.config, "/x/config");
    EXPECT_EQ(paths.data, "/x/data");
    EXPECT_EQ(paths.cache, "/x/cache");
    EXPECT_EQ(paths.config_file(), "/x/config/config.toml");
    EXPECT_EQ(paths.credentials_file(), "/x/config/credentials.toml");
    EXPECT_EQ(paths.library_file(), "/x/data/library.json");
    EXPECT_EQ(paths.subtitles_dir(), "/x/data/subtitles");
    EXPECT_EQ(paths.jobs_dir(), "/x/cache/jobs");
}

TEST(Paths, EmptyOrvantaHomeGivesRelativeDirectories)
{
    ScopedEnv home("ORVANTA_HOME", "");
    const auto paths = Paths::system();
    EXPECT_EQ(paths.config, "config");
    EXPECT_EQ(paths.data, "data");
    EXPECT_EQ(paths.cache, "cache");
}

TEST(Paths, FollowsTheXdgBaseDirectories)
{
    ScopedEnv orvanta("ORVANTA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
        const auto paths = Paths::system();
        EXPECT_EQ(paths.config, "/cfg/orvanta");
        EXPECT_EQ(paths.data, "/home/u/.local/share/orvanta");
        EXPECT_EQ(paths.cache, "/home/u/.cache/orvanta");
    }
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(Paths::system().config.parent_path().filename(), "orvanta");
}

TEST(WriteAtomic, CreatesMissingDirectoriesAndReplacesWhole)
{
    TempDir dir;
    const auto file = dir / "a/b/c.txt";
    ASSERT_FALSE(write_atomic(file, "first"));
    std::ifstream old_reader(file);
    ASSERT_FALSE(write_atomic(file, "second"));
    EXPECT_EQ(test::read_file(file), "second");
    std::string old;
    old_reader >> old;
    EXPECT_EQ(old, "first") << "a reader of the old file keeps its content";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST(WriteAtomic, BareFileNameIsWrittenInTheCurrentDirectory)
{
    TempDir dir;
    const auto old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_FALSE(write_atomic("bare.txt", "x"));
    fs::current_path(old);
    EXPECT_EQ(test::read_file(dir / "bare.txt"), "x");
}

TEST(WriteAtomic, ReportsFailuresAndLeavesTheOldFile)
{
    TempDir dir;
    const auto file = dir / "f.txt";
    ASSERT_FALSE(write_atomic(file, "kept"));
    // A directory squatting on the temporary name makes the write fail, even for root.
    fs::create_directory(dir / ("f.txt." + std::to_string(::getpid()) + ".tmp"));
    EXPECT_TRUE(write_atomic(file, "lost"));
    EXPECT_EQ(test::read_file(file), "kept");
    EXPECT_EQ(write_atomic(dir / "f.txt/below", "x"), std::errc::not_a_directory);
}

TEST(WriteAtomic, RenameOntoADirectoryFailsAndRemovesTheTemporary)
{
    TempDir dir;
    fs::create_directories(dir / "target/inside");
    EXPECT_TRUE(write_atomic(dir / "target", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteAtomic, CreatesTheGivenModeEvenOverAStaleTemporary)
{
    TempDir dir;
    const auto file = dir / "private.txt";
    auto stale = file;
    stale += "." + std::to_string(::getpid()) + ".tmp";
    test::write_file(stale, "left by a crash");
    fs::permissions(stale, fs::perms(0644));
    ASSERT_FALSE(write_atomic(file, "secret", fs::perms(0600)));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    EXPECT_EQ(test::read_file(file), "secret");
}

TEST(ReadWholeFile, GivesTheBytesOrTheSystemError)
{
    TempDir dir;
    const std::string bytes("a\0b\xff\n", 5);
    test::write_file(dir / "f", bytes);
    EXPECT_EQ(read_whole_file(dir / "f"), bytes);
    EXPECT_EQ(read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_whole_file(dir.path()).error(), std::errc::is_a_directory);
}

} // namespace
} // namespace orvanta
