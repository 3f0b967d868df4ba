#pragma once

// The per-video work directory that makes a job resumable: every finished
// step leaves its result here, and a later run for the same unchanged video
// picks up from it.

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/srt.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::pipeline {

// Identifies the video a work directory belongs to.
struct Manifest
{
    std::uint32_t version = 1;
    std::filesystem::path video;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0; // 0 when the file system cannot tell
    std::string language;

    bool operator==(const Manifest&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Manifest& manifest);
void from_json(const nlohmann::json& json, Manifest& manifest);

// What a transcriber made of the whole audio, or of one part of it.
struct Transcript
{
    std::string transcriber; // the label of the transcriber that made it
    std::vector<Cue> cues;

    bool operator==(const Transcript&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Transcript& transcript);
void from_json(const nlohmann::json& json, Transcript& transcript);

struct Work
{
    std::filesystem::path video; // canonical
    std::filesystem::path dir;
};

// 16 lowercase hex digits: the first 8 bytes of SHA-256 over the path's text.
std::string short_hash(const std::filesystem::path& path);

std::filesystem::path work_dir_for(const Paths& paths, const std::filesystem::path& canonical_video);

// Opens (or restarts) the work directory of a video for the given spoken
// language. Fails with SubtitleExists when the directory would be started
// afresh, the video already has its subtitle file and `replace` is false.
Result<Work> open_work(const Paths& paths, const std::string& language, const std::filesystem::path& video,
                       bool replace);

// Reads a work file; a missing, unreadable or malformed file is nothing.
template <class T>
std::optional<T> read_json(const std::filesystem::path& file);

// Writes a work file as compact JSON through an atomic write.
Result<void> write_json(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// Removes work directories not modified for more than `max_age`.
void clear_stale_work(const Paths& paths, std::chrono::seconds max_age);

std::filesystem::path subtitle_path_for(const std::filesystem::path& video);

// A non-empty subtitle file exists next to the video.
bool has_subtitle(const std::filesystem::path& video);

// Writes next to the video, or into the data directory's "subtitles" folder
// when that fails (a read-only folder, say). Returns the path written.
Result<std::filesystem::path> save_subtitle(const Paths& paths, const std::filesystem::path& video,
                                            std::string_view bytes);

// Implementation of the template above.
std::optional<nlohmann::json> read_json_value(const std::filesystem::path& file);

template <class T>
std::optional<T> read_json(const std::filesystem::path& file)
{
    auto value = read_json_value(file);
    if (!value) return std::nullopt;
    try {
        return value->get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace orvanta::pipeline
