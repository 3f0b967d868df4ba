#pragma once

// Which files of the watched folders become jobs: the rules a scan and the
// watcher's events both apply, and the scan itself.

#include "core/config.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::watch {

// Every file in `folder` (and, when it is recursive, in its sub-folders
// whose names do not begin with ".") that `wanted` accepts, in discovery
// order. Symbolic links inside the folder are not followed. Blocking.
std::vector<std::filesystem::path> scan(const WatchFolder& folder, const std::vector<std::string>& taken);

// Whether `file`, found in `folder`, should become a job now: a visible,
// unsubtitled video that is a regular file, carrying a product code when
// the folder asks for one, and new since the folder was added unless the
// folder takes files it already held. A video with a non-empty file beside
// it named by its stem and one of the `taken` endings (".srt", ".en.vtt")
// has subtitles. Blocking; safe on any thread.
bool wanted(const std::filesystem::path& file, const WatchFolder& folder,
            const std::vector<std::string>& taken);

// What a file is now, as far as telling whether it changed goes.
struct FileState
{
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since the Unix epoch

    bool operator==(const FileState&) const = default;
};

// None when the file cannot be read about (gone, most likely). Blocking.
std::optional<FileState> state_of(const std::filesystem::path& file);

// Whether any program has `file` open for writing. The system tells only
// for files the user owns, on file systems that support leases. Blocking.
enum class Writers
{
    Some,
    None,
    Unknown,
};
Writers writers_of(const std::filesystem::path& file);

// The first folder in list order that `path` belongs to: anywhere below a
// recursive folder, directly inside one that is not. Components are
// compared, so "/v/a" does not hold "/v/ab/x.mp4".
const WatchFolder* folder_for(const std::filesystem::path& path, const std::vector<WatchFolder>& folders);

// "/videos/" names the same folder as "/videos": the path without the
// trailing separator, as events and listings name it.
std::filesystem::path without_trailing_separator(const std::filesystem::path& folder);

// Whole seconds since the Unix epoch; 0 for a time before it or one that
// could not be read.
std::uint64_t unix_secs(std::optional<std::chrono::system_clock::time_point> time);

} // namespace orvanta::watch
