#pragma once

// The media tools. The core never decodes media itself: it finds ffmpeg and
// ffprobe on disk and drives them, reading back only the duration text, the
// JSON stream list, the progress lines, the exit status and the error output.

#include "core/error.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

struct Tools
{
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;

    // ffmpeg is looked up first; when it is missing, ffprobe is not looked for.
    static Result<Tools> locate(const std::optional<std::filesystem::path>& resource_dir);
};

// The first regular file (symbolic links followed) named `tool` in: the
// resource directory, $ORVANTA_FFMPEG_DIR, each $PATH entry, /opt/homebrew/bin,
// /usr/local/bin. Nothing else, not even the executable bit, is checked.
std::optional<std::filesystem::path> find(std::string_view tool,
                                          const std::optional<std::filesystem::path>& resource_dir);

// The extensions that make a file a video, in lower case and without the
// dot: the one list the folder watcher, the front ends' checks and the
// app's file chooser all go by.
std::span<const std::string_view> video_extensions();

// Decided by the extension alone, one of `video_extensions` in any letter case.
bool is_video(const std::filesystem::path& path);

// A program and its arguments. Every run of the tools starts from one; when
// started, standard input is the null device, both output streams are piped,
// and the process group is killed if the returned `Child` is dropped.
struct Command
{
    std::filesystem::path program;
    std::vector<std::string> args;

    Result<Child> spawn(const asio::any_io_executor& executor) const;
};

Command command(const std::filesystem::path& program);

// The runs below take their arguments by value: they are coroutines, and a
// reference could outlive what it names while they wait.

// A file's duration in seconds, always greater than 0.
asio::awaitable<Result<double>> probe_duration(Tools tools, std::filesystem::path file);

// The extension ("m4a", "mp3" or "ogg") to copy the video's one audio track
// into unchanged, or nullopt when it has to be re-encoded.
asio::awaitable<Result<std::optional<std::string>>> copyable_audio(Tools tools, std::filesystem::path video);

// Extracts the audio track into `output` ("audio." + ext), copied or
// re-encoded to mono 48 kHz 192 kbit/s MP3. ffmpeg writes "audio.part." + ext
// first, which is renamed only once the run succeeded, so the final name
// never holds a partial file. Returns the seconds of audio written, as
// ffmpeg last reported them (none when it did not).
asio::awaitable<Result<std::optional<double>>> extract_audio(Tools tools, std::filesystem::path video,
                                                             std::filesystem::path output, bool copy,
                                                             double duration_secs, Progress progress,
                                                             CancelToken token);

// Cuts `audio` into part-0000.mp3, part-0001.mp3, ... of `part_secs` seconds
// each (the last one shorter) inside `parts_dir`, by stream copy. Parts
// written before a failure stay on disk.
asio::awaitable<Result<void>> split_audio(Tools tools, std::filesystem::path audio,
                                          std::filesystem::path parts_dir, std::uint32_t part_secs,
                                          CancelToken token);

// Runs ffmpeg with `args` after the fixed prefix that turns its progress
// report on. With a total duration, every progress line becomes a call of
// `progress`. Cancelling `token` kills ffmpeg and yields the `Cancelled` error.
// Returns the length of the output in seconds, as ffmpeg last reported it.
asio::awaitable<Result<std::optional<double>>> run_ffmpeg(std::filesystem::path ffmpeg,
                                                          std::vector<std::string> args,
                                                          std::optional<double> total_secs, Progress progress,
                                                          CancelToken token);

// What the tools write back, read without running them.
namespace media {

// ffprobe's duration text: a positive finite number of seconds, else nullopt.
std::optional<double> read_duration(std::string_view output);

// ffprobe's JSON list of audio streams: the extension to copy the track into,
// or nullopt when it must be re-encoded.
std::optional<std::string> copy_extension(std::string_view json_text);

// True only when ffprobe's JSON list is readable and holds no stream at all.
bool lists_no_audio(std::string_view json_text);

// One line of ffmpeg's progress output: the seconds written so far, when the
// line is an "out_time_us=" line with a readable time.
std::optional<double> out_time_secs(std::string_view line);

// One line of ffmpeg's progress output: the fraction done, when the line is an
// "out_time_us=" line with a readable time and a total is known.
std::optional<double> progress_fraction(std::string_view line, std::optional<double> total_secs);

// ffmpeg's or ffprobe's error output as one readable sentence: the last
// line says what went wrong, the lines before it follow in parentheses;
// the "[mov,mp4,… @ 0x…]" tags and the input's own path are dropped.
std::string tool_reason(std::string_view error_output, const std::filesystem::path& input);

} // namespace media

} // namespace orvanta
