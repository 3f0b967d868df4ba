#include "core/media.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

void make_tool(const fs::path& file)
{
    test::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
}

TEST(MediaFind, SearchesResourceDirThenEnvironmentThenPath)
{
    TempDir dir;
    for (const char* sub : {"res", "env", "path1", "path2"}) fs::create_directories(dir / sub);
    const auto path = (dir / "path1").string() + ":" + (dir / "path2").string();
    ScopedEnv env("ORVANTA_FFMPEG_DIR", (dir / "env").c_str());
    ScopedEnv search("PATH", path.c_str());
    const std::optional<fs::path> res = dir / "res";

    EXPECT_EQ(find("ffmpeg", res), std::nullopt);
    make_tool(dir / "path2/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "path2/ffmpeg");
    make_tool(dir / "path1/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "path1/ffmpeg");
    make_tool(dir / "env/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "env/ffmpeg");
    EXPECT_EQ(find("ffmpeg", std::nullopt), dir / "env/ffmpeg");
    make_tool(dir / "res/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "res/ffmpeg");
}

TEST(MediaFind, SkipsDirectoriesAndFollowsLinks)
{
    TempDir dir;
    fs::create_directories(dir / "a/ffprobe");
    fs::create_directories(dir / "b");
    make_tool(dir / "real-ffprobe");
    fs::create_symlink(dir / "real-ffprobe", dir / "b/ffprobe");
    fs::create_symlink(dir / "nowhere", dir / "a/ffmpeg");
    const auto path = (dir / "a").string() + ":" + (dir / "b").string();
    ScopedEnv env("ORVANTA_FFMPEG_DIR", nullptr);
    ScopedEnv search("PATH", path.c_str());

    EXPECT_EQ(find("ffprobe", std::nullopt), dir / "b/ffprobe");
    EXPECT_EQ(find("ffmpeg", std::nullopt), std::nullopt) << "a dangling link is no file";
}

TEST(MediaFind, LocateNamesTheFirstMissingTool)
{
    TempDir dir;
    ScopedEnv env("ORVANTA_FFMPEG_DIR", nullptr);
    ScopedEnv search("PATH", dir.path().c_str());

    auto tools = Tools::locate(std::nullopt);
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().display(), "ffmpeg was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR");

    make_tool(dir / "ffmpeg");
    tools = Tools::locate(std::nullopt);
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().display(), "ffprobe was not found. Install ffmpeg or set ORVANTA_FFMPEG_DIR");

    make_tool(dir / "ffprobe");
    tools = Tools::locate(std::nullopt);
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->ffmpeg, dir / "ffmpeg");
    EXPECT_EQ(tools->ffprobe, dir / "ffprobe");
}

TEST(Media, IsVideoLooksAtTheExtensionOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"clip.MKV", true},    {"a.b.m2ts", true}, {"/x/y/movie.WebM", true}, {"t.ts", true},
        {".mp4", false},       {"movie", false},   {"movie.mp3", false},      {"movie.", false},
        {"dir.mp4/..", false}, {"/", false},       {"movie.mp4x", false},     {"m.\xff", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(is_video(path), want) << path;
}

TEST(Media, TailKeepsTheLastCharactersOfTheTrimmedText)
{
    EXPECT_EQ(tail("  short\n", 10), "short");
    EXPECT_EQ(tail("abcdef\n\n", 3), "def");
    EXPECT_EQ(tail("ééééé ", 2), "éé") << "counted in characters, not bytes";
    EXPECT_EQ(tail(" \n", 5), "");
}

TEST(MediaOutput, ReadsOnlyPositiveDurations)
{
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"12.345000\n", 12.345}, {" 3\r\n", 3.0},    {"N/A\n", std::nullopt}, {"0.000000\n", std::nullopt},
        {"-1.5", std::nullopt},  {"", std::nullopt}, {"inf", std::nullopt},   {"1.5 s", std::nullopt},
    };
    for (auto [text, want] : cases) EXPECT_EQ(media::read_duration(text), want) << text;
}

TEST(MediaOutput, CopiesOneKnownTrackUpTo320Kbits)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {R"({"streams":[{"codec_name":"aac","bit_rate":"128000"}]})", "m4a"},
        {R"({"streams":[{"codec_name":"mp3","bit_rate":"320000"}]})", "mp3"},
        {R"({"streams":[{"codec_name":"vorbis"}]})", "ogg"},
        {R"({"streams":[{"codec_name":"opus","bit_rate":"N/A"}]})", "ogg"},
        {R"({"streams":[{"codec_name":"aac","bit_rate":128000}]})", "m4a"},
        {R"({"streams":[{"codec_name":"aac","bit_rate":"320001"}]})", std::nullopt},
        {R"({"streams":[{"codec_name":"aac","bit_rate":"99999999999999999999999"}]})", std::nullopt},
        {R"({"streams":[{"codec_name":"flac"}]})", std::nullopt},
        {R"({"streams":[{"codec_name":"aac"},{"codec_name":"aac"}]})", std::nullopt},
        {R"({"streams":[]})", std::nullopt},
        {R"({"streams":[{"bit_rate":"1000"}]})", std::nullopt},
        {R"({"streams":{"codec_name":"aac"}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (auto [json, want] : cases) EXPECT_EQ(media::copy_extension(json), want) << json;

    EXPECT_TRUE(media::lists_no_audio(R"({"programs":[],"streams":[]})"));
    EXPECT_FALSE(media::lists_no_audio(R"({"streams":[{}]})"));
    EXPECT_FALSE(media::lists_no_audio("")) << "unreadable output proves nothing";
}

TEST(MediaOutput, ProgressLinesBecomeClampedFractions)
{
    const std::tuple<std::string_view, std::optional<double>, std::optional<double>> cases[] = {
        {"out_time_us=5000000", 10.0, 0.5},
        {"out_time_us=25000000\r", 10.0, 1.0},
        {"out_time_us=-20000", 10.0, 0.0},
        {"out_time_us=N/A", 10.0, std::nullopt},
        {"out_time_us=5000000", std::nullopt, std::nullopt},
        {"out_time_ms=5000000", 10.0, std::nullopt},
        {"progress=continue", 10.0, std::nullopt},
    };
    for (auto [line, total, want] : cases) EXPECT_EQ(media::progress_fraction(line, total), want) << line;
}

} // namespace
} // namespace orvanta
