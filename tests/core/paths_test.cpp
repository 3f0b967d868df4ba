#include "core/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Paths, OrvantaHomeOverridesEverything)
{
    ScopedEnv home("ORVANTA_HOME", "/x");
    // Each root is ORVANTA_HOME with "config", "data" or "cache" appended. The named files hang
    // off those roots.
    const auto paths = Paths::system().value();
    EXPECT_EQ(paths.config, "/x/config");
    EXPECT_EQ(paths.data, "/x/data");
    EXPECT_EQ(paths.cache, "/x/cache");
    EXPECT_EQ(paths.config_file(), "/x/config/config.toml");
    EXPECT_EQ(paths.credentials_file(), "/x/config/credentials.toml");
    EXPECT_EQ(paths.library_file(), "/x/data/library.json");
    EXPECT_EQ(paths.subtitles_dir(), "/x/data/subtitles");
    EXPECT_EQ(paths.jobs_dir(), "/x/cache/jobs");
}

TEST(Paths, EmptyOrvantaHomeIsIgnoredAndARelativeOneRefused)
{
    ScopedEnv home("HOME", "/home/u");
    // With XDG_CONFIG_HOME unset, config falls back to $HOME/.config/orvanta.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    {
        ScopedEnv empty("ORVANTA_HOME", "");
        EXPECT_EQ(Paths::system().value().config, "/home/u/.config/orvanta");
    }
    // Any non-absolute value, even one starting with "./", is refused with a message that quotes
    // it. This differs from the empty value above, which is skipped.
    for (const char* relative : {"x", "./x", "x/y"}) {
        ScopedEnv set("ORVANTA_HOME", relative);
        const auto paths = Paths::system();
        ASSERT_FALSE(paths) << relative;
        EXPECT_EQ(paths.error().display(),
                  std::string("ORVANTA_HOME must be an absolute path, not \"") + relative + "\"");
    }
}

TEST(Paths, FollowsTheXdgBaseDirectories)
{
    ScopedEnv orvanta("ORVANTA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        // A relative XDG value is ignored like an unset one, so cache falls back to
        // $HOME/.cache/orvanta.
        ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
        const auto paths = Paths::system().value();
        EXPECT_EQ(paths.config, "/cfg/orvanta");
        EXPECT_EQ(paths.data, "/home/u/.local/share/orvanta");
        EXPECT_EQ(paths.cache, "/home/u/.cache/orvanta");
    }
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    // Without HOME or XDG_CONFIG_HOME, system() still succeeds. Only the "orvanta" component is
    // checked, not the base it sits under.
    EXPECT_EQ(Paths::system().value().config.parent_path().filename(), "orvanta");
}

TEST(WriteAtomic, CreatesMissingDirectoriesAndReplacesWhole)
{
    TempDir dir;
    const auto file = dir / "a/b/c.txt";
    ASSERT_FALSE(write_atomic(file, "first"));
    // The reader opened before the second write still sees "first". This shows the file is
    // replaced by a rename rather than rewritten in place.
    std::ifstream old_reader(file);
    ASSERT_FALSE(write_atomic(file, "second"));
    EXPECT_EQ(test::read_file(file), "second");
    std::string old;
    old_reader >> old;
    EXPECT_EQ(old, "first") << "a reader of the old file keeps its content";
    // Exactly one entry, c.txt, remains in a/b.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST(WriteAtomic, BareFileNameIsWrittenInTheCurrentDirectory)
{
    TempDir dir;
    const auto old = fs::current_path();
    // A bare name has an empty parent path, so it must resolve against the current directory. The
    // directory is restored before the content is checked.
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
    // A regular file used as a parent directory fails with not_a_directory.
    EXPECT_EQ(write_atomic(dir / "f.txt/below", "x"), std::errc::not_a_directory);
}

TEST(WriteAtomic, RenameOntoADirectoryFailsAndRemovesTheTemporary)
{
    TempDir dir;
    fs::create_directories(dir / "target/inside");
    // Renaming a file onto a non-empty directory fails. The temporary is removed, so only "target"
    // is left.
    EXPECT_TRUE(write_atomic(dir / "target", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteAtomic, CreatesTheGivenModeEvenOverAStaleTemporary)
{
    TempDir dir;
    const auto file = dir / "private.txt";
    auto stale = file;
    stale += "." + std::to_string(::getpid()) + ".tmp";
    // The stale temporary has mode 0644, yet the result must be 0600. The old temporary's mode
    // must not carry over.
    test::write_file(stale, "left by a crash");
    fs::permissions(stale, fs::perms(0644));
    ASSERT_FALSE(write_atomic(file, "secret", fs::perms(0600)));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    EXPECT_EQ(test::read_file(file), "secret");
}

// The names are sorted so comparisons don't depend on directory iteration order.
std::vector<fs::path> entries(const fs::path& directory)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// A tmpfs of 64 KiB of its own, to fill up; skipped without the right to mount.
class FullDisk : public ::testing::Test
{
  protected:
    TempDir dir;
    fs::path disk = dir / "disk";
    // 64 KiB cannot hold the 256 KiB write below.
    test::Tmpfs tmpfs{disk, 64 * 1024};

    void SetUp() override
    {
        if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
};

TEST_F(FullDisk, AFailedWriteIsReportedAndLeavesTheOldFileAndNoTemporary)
{
    const auto file = disk / "config.toml";
    ASSERT_FALSE(write_atomic(file, "old"));
    // Running out of space is reported as no_space_on_device. The old content stays, and the
    // partial temporary is removed.
    EXPECT_EQ(write_atomic(file, std::string(256 * 1024, 'x')), std::errc::no_space_on_device);
    EXPECT_EQ(test::read_file(file), "old");
    EXPECT_EQ(entries(disk), std::vector<fs::path>{"config.toml"});
}

TEST(WriteAtomic, KeepingAnExistingFileIsDecidedByTheRename)
{
    TempDir dir;
    const auto file = dir / "movie.srt";
    const auto keep = [&](std::string_view bytes) {
        return write_atomic(file, bytes, fs::perms(0644), Existing::Keep);
    };
    EXPECT_FALSE(keep("first")) << "nothing there";
    // With Existing::Keep, a non-empty destination is left alone and file_exists is returned. An
    // empty one is replaced.
    EXPECT_EQ(keep("second"), std::errc::file_exists);
    EXPECT_EQ(test::read_file(file), "first");
    test::write_file(file, "");
    EXPECT_FALSE(keep("third")) << "an empty file counts as none";
    EXPECT_EQ(test::read_file(file), "third");
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"movie.srt"}) << "no temporary is left";
}

TEST(WriteAtomic, ALinkedDestinationStaysALinkAndItsTargetIsReplaced)
{
    struct Case
    {
        const char* label;
        std::vector<std::pair<fs::path, fs::path>> links; // link, target as written in it
        fs::path target;                                  // where the bytes must land
        bool target_exists = true;
    };
    TempDir dir;
    const Case cases[] = {
        {"absolute", {{"conf/config.toml", dir / "dotfiles/config.toml"}}, "dotfiles/config.toml"},
        {"relative to the link", {{"conf/config.toml", "../dotfiles/config.toml"}}, "dotfiles/config.toml"},
        {"a chain",
         {{"conf/config.toml", "middle.toml"}, {"conf/middle.toml", "../dotfiles/config.toml"}},
         "dotfiles/config.toml"},
        {"dangling",
         {{"conf/config.toml", "../dotfiles/new/config.toml"}},
         "dotfiles/new/config.toml",
         false},
    };
    // Each case rebuilds both directories from scratch so that links from the previous case don't
    // leak in.
    for (const auto& c : cases) {
        fs::remove_all(dir / "conf");
        fs::remove_all(dir / "dotfiles");
        fs::create_directories(dir / "conf");
        for (const auto& [link, target] : c.links) fs::create_symlink(target, dir / link);
        // In the dangling case, dotfiles/new does not exist yet and must be created for the write.
        if (c.target_exists) test::write_file(dir / c.target, "old");

        ASSERT_FALSE(write_atomic(dir / "conf/config.toml", "new")) << c.label;
        EXPECT_TRUE(fs::is_symlink(dir / "conf/config.toml")) << c.label;
        EXPECT_EQ(test::read_file(dir / c.target), "new") << c.label;
        // The temporary goes beside the final target, not beside the link, so the rename replaces
        // the target and leaves the link intact.
        EXPECT_EQ(entries(dir / c.target.parent_path()), std::vector<fs::path>{"config.toml"})
            << c.label << ": no temporary is left beside the target";
    }
}

TEST(WriteAtomic, ALinkLoopIsReportedAndWritesNothing)
{
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    // A two-link loop fails with too_many_symbolic_link_levels and creates no file.
    EXPECT_EQ(write_atomic(dir / "a", "x"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"a", "b"}));
}

TEST(WriteAtomic, NamesUpToTheSystemLimitAreWritten)
{
    TempDir dir;
    // 255 bytes is the usual limit for one path component. At these lengths the temporary's
    // ".<pid>.tmp" suffix may not fit after the full name.
    for (std::size_t length : {240, 250, 255}) {
        const auto file = dir / std::string(length, 'n');
        ASSERT_FALSE(write_atomic(file, "first")) << length;
        ASSERT_FALSE(write_atomic(file, "second")) << length;
        EXPECT_EQ(test::read_file(file), "second") << length;
        // Two names alike in all but their end must not share a temporary.
        auto twin = std::string(length, 'n');
        twin.back() = 't';
        ASSERT_FALSE(write_atomic(dir / twin, "twin")) << length;
        // Only the two real files are listed, so no temporary is left for either name.
        EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{file.filename(), twin})) << length;
        fs::remove(file);
        fs::remove(dir / twin);
    }
}

TEST(WriteAtomic, ReplacingAFileNeverWidensItsMode)
{
    struct Case
    {
        std::optional<fs::perms> existing;
        fs::perms asked;
        fs::perms want;
    };
    // The mode written is the asked mode masked by the existing one. For example, 0644 asked over
    // an existing 0640 gives 0640 & 0644, which is 0640. With no existing file, 0644 stays 0644.
    const Case cases[] = {
        {fs::perms(0600), fs::perms(0644), fs::perms(0600)},
        {fs::perms(0640), fs::perms(0644), fs::perms(0640)},
        {fs::perms(0644), fs::perms(0600), fs::perms(0600)},
        {fs::perms(0444), fs::perms(0644), fs::perms(0444)},
        {std::nullopt, fs::perms(0644), fs::perms(0644)},
    };
    // A umask of 022 leaves every expected mode here unchanged, so only write_atomic's own choice
    // shows.
    const auto old_mask = ::umask(022);
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "config.toml";
        if (c.existing) {
            test::write_file(file, "old");
            fs::permissions(file, *c.existing);
        }
        ASSERT_FALSE(write_atomic(file, "new", c.asked));
        // The asked mode is printed in octal so a failure reads like the table above.
        EXPECT_EQ(fs::status(file).permissions(), c.want) << std::oct << static_cast<int>(c.asked);
        EXPECT_EQ(test::read_file(file), "new");
    }
    ::umask(old_mask);
}

TEST(ReadWholeFile, GivesTheBytesOrTheSystemError)
{
    TempDir dir;
    // The explicit length keeps the NUL. Together with 0xff and the newline, this checks that the
    // bytes come back unchanged.
    const std::string bytes("a\0b\xff\n", 5);
    test::write_file(dir / "f", bytes);
    EXPECT_EQ(read_whole_file(dir / "f"), bytes);
    EXPECT_EQ(read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
    // Reading a directory is an error, not an empty string.
    EXPECT_EQ(read_whole_file(dir.path()).error(), std::errc::is_a_directory);
}

} // namespace
} // namespace orvanta
