/*
 * Builds audio and video fixtures by running ffmpeg, espeak-ng and ffprobe as child processes.
 * Every tool runs through `run_tool`, which captures standard output through a pipe and standard
 * error in a temporary file. A failed start or a nonzero exit becomes an exception carrying the
 * command line and its error text. The fixture makers build ffmpeg arguments from shared prefixes,
 * and `make_speech_video` probes its spoken audio to set the video's length.
 */
#include "support/media.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so the tools receive the test's own environment.
extern char** environ;

namespace orvanta::test {

namespace fs = std::filesystem;

namespace {

std::string read_all(int fd)
{
    std::string out;
    char buffer[4096];
    // Reads until end of file. An interrupted read is retried; any other error stops with what was
    // read so far.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string joined(const std::vector<std::string>& argv)
{
    std::string line;
    // Joins with single spaces, only for error messages; arguments containing spaces are not
    // quoted.
    for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
    return line;
}

std::string seconds_text(double seconds)
{
    // std::to_string prints six decimals, so 2.5 becomes "2.500000", which ffmpeg accepts as a
    // duration.
    return std::to_string(seconds);
}

// The common start of every ffmpeg command that makes a fixture.
std::vector<std::string> ffmpeg_args()
{
    return {"ffmpeg", "-y", "-nostdin", "-loglevel", "error"};
}

// The common start of every command that makes a video: a tiny black picture.
std::vector<std::string> video_args()
{
    auto args = ffmpeg_args();
    // One frame per second at 64 by 36 keeps the video stream tiny.
    args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:s=64x36:r=1"});
    return args;
}

} // namespace

std::string run_tool(const std::vector<std::string>& argv)
{
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Standard error goes to an unnamed file, so neither stream can fill up
    // and block the tool while the other is being read.
    std::unique_ptr<FILE, int (*)(FILE*)> err(std::tmpfile(), &std::fclose);
    if (!err) throw std::runtime_error("tmpfile failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // Standard output is drained before waiting, so a tool that writes more than the pipe holds
    // can't stall.
    auto output = read_all(out[0]);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Rewinding moves the shared file offset back to the start before the error text is read
        // through the descriptor.
        std::rewind(err.get());
        throw std::runtime_error(joined(argv) + " failed: " + read_all(fileno(err.get())));
    }
    return output;
}

void make_tone_audio(const fs::path& path, double seconds)
{
    auto args = ffmpeg_args();
    // A 440 Hz sine at 8 kHz, downmixed to one channel and cut to the requested length by -t.
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
                             seconds_text(seconds), "-ac", "1", path.string()});
    run_tool(args);
}

void make_video(const fs::path& path, double seconds, const VideoAudio& audio)
{
    // A non-empty bit rate picks the rich source: 96 kHz noise in stereo at that bit rate.
    // Otherwise each track is an 8 kHz mono sine.
    const bool rich = !audio.bit_rate.empty();
    const std::string source = rich ? "anoisesrc=sample_rate=96000:amplitude=0.5" : "sine=sample_rate=8000";
    auto args = video_args();
    // Input 0 is the picture and inputs 1 to tracks are one audio source each, so each "-map i:a"
    // adds its own track; with zero tracks the video is silent.
    for (int i = 0; i < audio.tracks; ++i) args.insert(args.end(), {"-f", "lavfi", "-i", source});
    args.insert(args.end(), {"-t", seconds_text(seconds), "-map", "0:v"});
    for (int i = 1; i <= audio.tracks; ++i) args.insert(args.end(), {"-map", std::to_string(i) + ":a"});
    args.insert(args.end(), {"-c:v", "mpeg4"});
    if (audio.tracks > 0) {
        args.insert(args.end(), {"-c:a", audio.codec, "-ac", rich ? "2" : "1"});
        if (rich) args.insert(args.end(), {"-b:a", audio.bit_rate});
    }
    args.push_back(path.string());
    run_tool(args);
}

void make_speech_video(const fs::path& path, std::string_view text, std::optional<double> seconds)
{
    // The speech is written beside the target as path plus ".speech.wav" and deleted once the
    // video is made; path itself is copied, so concat leaves it unchanged.
    const auto speech = fs::path(path).concat(".speech.wav");
    run_tool({"espeak-ng", "-w", speech.string(), std::string(text)});
    auto args = video_args();
    // Padding plus a fixed length gives an exact duration, which ending at
    // the shorter stream does not.
    const double length = seconds.value_or(probe_audio(speech).duration);
    args.insert(args.end(), {"-i", speech.string(), "-map", "0:v", "-map", "1:a", "-af", "apad", "-t",
                             seconds_text(length), "-c:v", "mpeg4", "-c:a", "aac", path.string()});
    run_tool(args);
    fs::remove(speech);
}

AudioInfo probe_audio(const fs::path& path)
{
    const auto output =
        run_tool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                  "stream=codec_name,sample_rate,channels:format=duration", "-of", "json", path.string()});
    // ffprobe's JSON gives duration and sample_rate as strings, hence stod and stoi; channels is a
    // number.
    const auto json = nlohmann::json::parse(output);
    AudioInfo info;
    info.duration = std::stod(json.at("format").at("duration").get<std::string>());
    const auto& streams = json.at("streams");
    // tracks counts the audio streams. Codec, sample rate and channels come from the first stream
    // only, and keep their defaults when there is none.
    info.tracks = static_cast<int>(streams.size());
    if (!streams.empty()) {
        const auto& first = streams.front();
        info.codec = first.value("codec_name", "");
        info.sample_rate = std::stoi(first.value("sample_rate", "0"));
        info.channels = first.value("channels", 0);
    }
    return info;
}

} // namespace orvanta::test
