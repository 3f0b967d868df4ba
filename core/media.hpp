#pragma once

// The media tools. The core never decodes media itself: it finds ffmpeg and
// ffprobe on disk and drives them, reading back only the duration text, the
// JSON stream list, the progress lines, the exit status and the error output.

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Decided by the extension alone, in any letter case.
bool is_video(const std::filesystem::path& path);

// `text` trimmed, then cut to its last `n` characters.
std::string tail(std::string_view text, std::size_t n);

// What the tools write back, read without running them.
namespace media {

// ffprobe's duration text: a positive finite number of seconds, else nullopt.
std::optional<double> read_duration(std::string_view output);

// ffprobe's JSON list of audio streams: the extension to copy the track into,
// or nullopt when it must be re-encoded.
std::optional<std::string> copy_extension(std::string_view json_text);

// True only when ffprobe's JSON list is readable and holds no stream at all.
bool lists_no_audio(std::string_view json_text);

// One line of ffmpeg's progress output: the fraction done, when the line is an
// "out_time_us=" line with a readable time and a total is known.
std::optional<double> progress_fraction(std::string_view line, std::optional<double> total_secs);

} // namespace media

} // namespace orvanta
