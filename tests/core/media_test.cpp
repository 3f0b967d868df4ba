/*
 * Tests the media helpers around ffmpeg and ffprobe in two groups. The pure parts need no tools:
 * finding the binaries, the video extension check, turning tool error output into one sentence,
 * and reading durations, audio stream JSON and progress lines. The MediaRun fixture locates real
 * ffmpeg and ffprobe and runs the async probe, copy check, extraction and split on a Runtime. It
 * builds input media in a temporary directory and checks the resulting files with ffprobe. Tool
 * lookup is steered through ScopedEnv changes to PATH and ORVANTA_FFMPEG_DIR.
 */
#include "core/media.hpp"
#include "core/text.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A stub script with owner read, write and execute permission, enough for find to accept it as a
// tool. It is never run.
void make_tool(const fs::path& file)
{
    test::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
}

TEST(MediaFind, SearchesResourceDirThenEnvironmentThenPath)
{
    TempDir dir;
    for (const char* sub : {"res", "env", "path1", "path2"}) fs::create_directories(dir / sub);
    // Two PATH entries, so the test can show the first one wins.
    const auto path = (dir / "path1").string() + ":" + (dir / "path2").string();
    ScopedEnv env("ORVANTA_FFMPEG_DIR", (dir / "env").c_str());
    ScopedEnv search("PATH", path.c_str());
    const std::optional<fs::path> res = dir / "res";

    // Tools are added from lowest to highest priority, and each new one must win: path2, then
    // path1, then the environment directory, then the resource directory.
    EXPECT_EQ(find("ffmpeg", res), std::nullopt);
    make_tool(dir / "path2/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "path2/ffmpeg");
    make_tool(dir / "path1/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "path1/ffmpeg");
    make_tool(dir / "env/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "env/ffmpeg");
    // With no resource directory, the environment directory is still searched.
    EXPECT_EQ(find("ffmpeg", std::nullopt), dir / "env/ffmpeg");
    make_tool(dir / "res/ffmpeg");
    EXPECT_EQ(find("ffmpeg", res), dir / "res/ffmpeg");
}

TEST(MediaFind, SkipsDirectoriesAndFollowsLinks)
{
    TempDir dir;
    // A directory named ffprobe comes first on PATH but is skipped. The link in b is returned as
    // the link's own path, not its target.
    fs::create_directories(dir / "a/ffprobe");
    fs::create_directories(dir / "b");
    make_tool(dir / "real-ffprobe");
    fs::create_symlink(dir / "real-ffprobe", dir / "b/ffprobe");
    fs::create_symlink(dir / "nowhere", dir / "a/ffmpeg");
    const auto path = (dir / "a").string() + ":" + (dir / "b").string();
    // Passing nullptr unsets the variable, so only PATH is searched.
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

    // The binaries are looked up in turn with ffmpeg first, and the error names the first one that
    // is missing.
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
    // The extension is matched case-insensitively, and only the last one counts. ".mp4" and
    // "dir.mp4/.." have no extension under std::filesystem rules, and "movie." has an empty one.
    const std::pair<const char*, bool> cases[] = {
        {"clip.MKV", true},    {"a.b.m2ts", true}, {"/x/y/movie.WebM", true}, {"t.ts", true},
        {".mp4", false},       {"movie", false},   {"movie.mp3", false},      {"movie.", false},
        {"dir.mp4/..", false}, {"/", false},       {"movie.mp4x", false},     {"m.\xff", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(is_video(path), want) << path;
}

TEST(Media, ToolErrorsReadAsOneSentence)
{
    // Each case is raw tool output and the expected sentence. "[... @ 0x...]" prefixes and the
    // input's own path are stripped. The last line leads, with distinct earlier detail in
    // parentheses. Output that is only whitespace gets a fallback, and another file's path is
    // kept.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5591822fe8c0] moov atom not found\n"
         "/v/bad.mp4: Invalid data found when processing input\n",
         "Invalid data found when processing input (moov atom not found)"},
        {"[in#0 @ 0x1] [mp3 @ 0x2] Header missing\nHeader missing\n", "Header missing"},
        {"Conversion failed!", "Conversion failed!"},
        {"  \n\n", "it stopped without saying why"},
        {"/elsewhere/bad.mp4: No such file", "/elsewhere/bad.mp4: No such file"},
    };
    for (const auto& [output, reason] : cases) EXPECT_EQ(media::tool_reason(output, "/v/bad.mp4"), reason);
    // 5000 characters followed by "last": the last line leads and the whole is cut to 400
    // characters.
    const auto long_reason = media::tool_reason(std::string(5000, 'e') + "\nlast", "/v/bad.mp4");
    EXPECT_TRUE(long_reason.starts_with("last (eee")) << long_reason;
    EXPECT_EQ(text::char_count(long_reason), 400u);
}

TEST(MediaOutput, ReadsOnlyPositiveDurations)
{
    // Leading and trailing whitespace is trimmed, but N/A, zero, negative, infinite or trailing
    // text give no duration.
    const std::pair<std::string_view, std::optional<double>> cases[] = {
        {"12.345000\n", 12.345}, {" 3\r\n", 3.0},    {"N/A\n", std::nullopt}, {"0.000000\n", std::nullopt},
        {"-1.5", std::nullopt},  {"", std::nullopt}, {"inf", std::nullopt},   {"1.5 s", std::nullopt},
    };
    for (auto [text, want] : cases) EXPECT_EQ(media::read_duration(text), want) << text;
}

TEST(MediaOutput, CopiesOneKnownTrackUpTo320Kbits)
{
    // Exactly one stream with a known codec and a bit rate up to 320000 can be copied. aac maps to
    // m4a, mp3 to mp3, and vorbis and opus to ogg. The bit rate may be a string or a number; N/A
    // or a missing one still allows the copy, and a number too large to hold is refused.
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

    // Only an explicitly empty stream list means no audio; output that is empty or does not parse
    // is not taken as proof.
    EXPECT_TRUE(media::lists_no_audio(R"({"programs":[],"streams":[]})"));
    EXPECT_FALSE(media::lists_no_audio(R"({"streams":[{}]})"));
    EXPECT_FALSE(media::lists_no_audio("")) << "unreadable output proves nothing";
}

TEST(MediaOutput, ProgressLinesBecomeClampedFractions)
{
    // out_time_us is in microseconds, so 5000000 over a 10 s total is 0.5. Over-long and negative
    // times clamp to 1.0 and 0.0. An unknown total, N/A, other keys and out_time_ms give nothing,
    // and a trailing carriage return is tolerated.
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

// Real ffmpeg and ffprobe, as found on this machine's PATH, on a real runtime.
class MediaRun : public ::testing::Test
{
  protected:
    // Runs an awaitable to completion on the fixture's runtime and returns its result.
    template <class T>
    T run(asio::awaitable<T> task)
    {
        return runtime.block_on(std::move(task));
    }

    // .value() fails the fixture if either tool is missing from PATH.
    Tools tools = Tools::locate(std::nullopt).value();
    TempDir dir;
    Runtime runtime;
};

// Processes whose command line mentions `text`.
std::vector<std::string> processes_mentioning(const std::string& text)
{
    std::vector<std::string> found;
    // Reads each /proc entry's cmdline and keeps the names of those containing the text, so a
    // process whose command line mentions the test directory is caught.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto cmdline = test::read_file(entry.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) found.push_back(entry.path().filename().string());
    }
    return found;
}

TEST_F(MediaRun, ProbesDurations)
{
    test::make_tone_audio(dir / "tone.wav", 2.5);
    test::make_video(dir / "clip.mp4", 3);
    test::make_speech_video(dir / "speech.mp4", "Hello there.", 4);
    // Tolerances allow for container and frame rounding, which is tighter for plain WAV than for
    // MP4.
    EXPECT_NEAR(run(probe_duration(tools, dir / "tone.wav")).value(), 2.5, 0.05);
    EXPECT_NEAR(run(probe_duration(tools, dir / "clip.mp4")).value(), 3.0, 0.2);
    EXPECT_NEAR(run(probe_duration(tools, dir / "speech.mp4")).value(), 4.0, 0.2);
}

TEST_F(MediaRun, ProbeNamesTheFileItCannotRead)
{
    // 5000 bytes of garbage: the message starts with the file's base name, and ffprobe's own
    // reason follows.
    test::write_file(dir / "bad.mp4", std::string(5000, 'x'));
    auto probed = run(probe_duration(tools, dir / "bad.mp4"));
    ASSERT_FALSE(probed);
    const auto message = probed.error().display();
    EXPECT_TRUE(message.starts_with("Couldn't read bad.mp4: ")) << message;
    EXPECT_NE(message.find("Invalid data"), std::string::npos) << message;

    // A single PNG frame is readable but has no duration, which gives a different message.
    test::run_tool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=s=16x16", "-frames:v", "1",
                    (dir / "still.png").string()});
    probed = run(probe_duration(tools, dir / "still.png"));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().display(), "still.png has no readable duration");

    // A missing ffprobe binary fails to start, which is an Io error, not a tool error.
    tools.ffprobe = dir / "no-such-ffprobe";
    probed = run(probe_duration(tools, dir / "still.png"));
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().is<Error::Io>()) << probed.error().display();
}

TEST_F(MediaRun, CopiesOnlyASingleModestTrack)
{
    struct Case
    {
        const char* video;
        test::VideoAudio audio;
        std::optional<std::string> copy_as;
    };
    // Each case is a generated video, its audio tracks, and the expected copy extension. Too high
    // a bit rate, two tracks, or an unmapped codec mean the audio must be re-encoded.
    const Case cases[] = {
        {"aac128.mp4", {1, "aac", "128k"}, "m4a"},
        {"aac384.mp4", {1, "aac", "384k"}, std::nullopt},
        {"two.mp4", {2}, std::nullopt},
        {"opus.mkv", {1, "libopus"}, "ogg"},
        {"flac.mkv", {1, "flac"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        test::make_video(dir / c.video, 2, c.audio);
        const auto copy_as = run(copyable_audio(tools, dir / c.video)).value();
        EXPECT_EQ(copy_as, c.copy_as);

        // What the pipeline then does: copy into that extension, or re-encode to MP3.
        const auto work = dir / (std::string(c.video) + ".work");
        fs::create_directories(work);
        // With no copy extension the output is MP3, so the same call covers both branches.
        const auto output = work / ("audio." + copy_as.value_or("mp3"));
        ASSERT_TRUE(
            run(extract_audio(tools, dir / c.video, output, copy_as.has_value(), 2.0, [](double) {}, {})));
        const auto got = test::probe_audio(output);
        if (copy_as) {
            EXPECT_EQ(got.codec, test::probe_audio(dir / c.video).codec);
        } else {
            EXPECT_EQ(got.codec, "mp3");
            EXPECT_EQ(got.sample_rate, 48000);
            EXPECT_EQ(got.channels, 1);
        }
        // The work directory holds only the output, so no temporaries survive extraction.
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1)
            << "only the final file is left";
    }
}

TEST_F(MediaRun, ExtractionReportsRisingFractionsUpToTheEndAndTheLengthWritten)
{
    // Uncompressed PCM audio in Matroska forces a real re-encode long enough to report progress
    // several times.
    test::make_video(dir / "clip.mkv", 20, {1, "pcm_s16le"});
    std::vector<double> fractions;
    const auto written = run(extract_audio(tools, dir / "clip.mkv", dir / "audio.mp3", false, 20.0,
                                           [&](double f) { fractions.push_back(f); }, {}));
    // The result holds an optional length written; both layers must be present before it is
    // compared with the 20 s source.
    ASSERT_TRUE(written && *written);
    EXPECT_NEAR(**written, 20.0, 0.2);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::ranges::is_sorted(fractions));
    EXPECT_GE(fractions.front(), 0.0);
    EXPECT_GT(fractions.back(), 0.95);
    EXPECT_LE(fractions.back(), 1.0);
    EXPECT_NEAR(test::probe_audio(dir / "audio.mp3").duration, 20.0, 0.2);
}

TEST_F(MediaRun, ExtractionFailuresSayWhy)
{
    // A video with zero audio tracks gives the same message whether copying or re-encoding.
    test::make_video(dir / "silent.mp4", 2, {0});
    test::write_file(dir / "bad.mp4", std::string(5000, 'x'));
    for (const bool copy : {false, true}) {
        auto silent =
            run(extract_audio(tools, dir / "silent.mp4", dir / "audio.m4a", copy, 2.0, [](double) {}, {}));
        ASSERT_FALSE(silent);
        EXPECT_EQ(silent.error().display(), "This video has no audio track");
    }

    auto bad = run(extract_audio(tools, dir / "bad.mp4", dir / "audio.mp3", false, 2.0, [](double) {}, {}));
    ASSERT_FALSE(bad);
    const auto message = bad.error().display();
    EXPECT_TRUE(message.starts_with("ffmpeg could not process bad.mp4: Invalid data found")) << message;
    // The cleaned message must not leak ffmpeg's hexadecimal context addresses, and a failed run
    // leaves no output file.
    EXPECT_EQ(message.find("0x"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "audio.mp3"));
}

TEST_F(MediaRun, CancellingKillsFfmpegAndKeepsTheFinalNameFree)
{
    // 300 seconds of audio, so the run is still going when the callback cancels it.
    test::make_video(dir / "long.mkv", 300, {1, "pcm_s16le"});
    CancelToken token;
    std::chrono::steady_clock::time_point cancelled_at;
    const auto progress = [&](double fraction) {
        // Cancel mid-run, once ffmpeg has shown it is writing.
        if (fraction < 1.0 && !token.is_cancelled()) {
            cancelled_at = std::chrono::steady_clock::now();
            token.cancel();
        }
    };
    auto extracted =
        run(extract_audio(tools, dir / "long.mkv", dir / "audio.mp3", false, 300.0, progress, token));
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().display(), "cancelled");
    // Returning within a second of cancel, with no process left that mentions the directory, shows
    // ffmpeg was killed, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
    EXPECT_EQ(processes_mentioning(dir.path().string()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "audio.mp3"));

    // A token cancelled before the run never lets ffmpeg get going.
    extracted = run(extract_audio(tools, dir / "long.mkv", dir / "audio.mp3", false, 300.0, progress, token));
    ASSERT_FALSE(extracted);
    EXPECT_TRUE(extracted.error().is<Error::Cancelled>());
    EXPECT_FALSE(fs::exists(dir / "audio.mp3"));
}

TEST_F(MediaRun, SplitsIntoPartsOfTheGivenLength)
{
    struct Case
    {
        double seconds;
        std::vector<std::pair<fs::path, double>> parts; // name and duration
    };
    // 1200.5 s cut into 600 s parts gives two full parts and a 0.5 s remainder, numbered with four
    // digits from 0000.
    const Case cases[] = {
        {10, {{"part-0000.mp3", 10}}},
        {1200.5, {{"part-0000.mp3", 600}, {"part-0001.mp3", 600}, {"part-0002.mp3", 0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto audio = dir / (std::to_string(c.seconds) + ".mp3");
        // The parts directory is two levels deep and does not exist yet, so split_audio has to
        // create it.
        const auto parts = dir / (std::to_string(c.seconds) + "-parts") / "nested";
        test::make_tone_audio(audio, c.seconds);
        const auto split = run(split_audio(tools, audio, parts, 600, {}));
        ASSERT_TRUE(split) << split.error().display();

        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(parts)) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        ASSERT_EQ(names.size(), c.parts.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(names[i], c.parts[i].first);
            // MP3 frames and the encoder's padding make copies a little longer.
            EXPECT_NEAR(test::probe_audio(parts / names[i]).duration, c.parts[i].second, 0.3) << names[i];
        }
    }
}

TEST_F(MediaRun, SplitStopsAtTheFirstFailure)
{
    // A regular file named "file" means "file/parts" cannot be created as a directory, which gives
    // an Io error.
    test::write_file(dir / "file", "");
    auto split = run(split_audio(tools, dir / "missing.mp3", dir / "file/parts", 600, {}));
    ASSERT_FALSE(split);
    EXPECT_TRUE(split.error().is<Error::Io>()) << split.error().display();

    // With a usable directory, the missing input fails in the tool, and the message names its base
    // name.
    split = run(split_audio(tools, dir / "missing.mp3", dir / "parts", 600, {}));
    ASSERT_FALSE(split);
    EXPECT_TRUE(split.error().display().starts_with("Couldn't read missing.mp3: "))
        << split.error().display();
}

} // namespace
} // namespace orvanta
