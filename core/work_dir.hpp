#pragma once

// The per-video work directory that makes a job resumable: every finished
// step leaves its result here, and a later run for the same unchanged video
// picks up from it.

#include "core/cues.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvanta::work_dir {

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

// What a transcriber made of the whole audio, or of one part of it, as the
// service returned it: no layout applied, so a changed layout setting never
// costs a new transcription.
//
// File form {"transcriber", "cues", "words", "heard_language"}; "words" is
// a list of {"speaker" (when known), "text", "start", "end"} in seconds, left
// out when there are none, and "heard_language" the service's own text, left
// out when it named none. Files of earlier versions have neither and read as
// cues without words or language.
struct Transcript
{
    std::string transcriber; // the label of the transcriber that made it
    Speech speech;

    bool operator==(const Transcript&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Transcript& transcript);
void from_json(const nlohmann::json& json, Transcript& transcript);

// Holds a video's work directory for this process alone, so two Orvanta
// processes never pay twice for the same video. An advisory lock on a file
// of its own: it dies with the process, and the file goes when released.
class WorkLock
{
  public:
    WorkLock() = default;
    WorkLock(WorkLock&& other) noexcept;
    WorkLock& operator=(WorkLock&& other) noexcept;
    ~WorkLock();

    // Fails with an error that names the other process's work when the lock
    // is held elsewhere.
    static Result<WorkLock> take(const Paths& paths, const std::filesystem::path& canonical_video);
    // The same lock, named by the work directory's own name.
    static Result<WorkLock> take_for(const Paths& paths, const std::string& work_name);

  private:
    void release();

    int fd_ = -1;
    std::filesystem::path file_;
};

struct Work
{
    std::filesystem::path video; // canonical
    std::filesystem::path dir;
    Manifest manifest; // the video as it was when the directory was opened
    WorkLock lock;
    // Subtitle files an earlier run of this job wrote before another of its
    // files failed: its own, not a person's.
    std::vector<std::filesystem::path> saved;
};

// 16 lowercase hex digits: the first 8 bytes of SHA-256 over the path's text.
std::string short_hash(const std::filesystem::path& path);

std::filesystem::path work_dir_for(const Paths& paths, const std::filesystem::path& canonical_video);

// Opens (or restarts) the work directory of a video for the given spoken
// language, locked for this process. Unless `replace` is set it fails with
// SubtitleExists when the video already has subtitles, a file with one of
// the `taken` name endings beside it or in the fallback folder, resumed or
// not: a file the user put there is kept. Files the job itself saved
// before do not count.
Result<Work> open_work(const Paths& paths, const std::string& language, const std::filesystem::path& video,
                       bool replace, const std::vector<std::string>& taken);

// Records the subtitle files a run saved before one of its files failed, so
// the next run writes only what is missing.
Result<void> record_saved(const Work& work, const std::vector<std::filesystem::path>& files);

// Whether the video's work directory holds its extracted audio, so a run
// that failed later is continued from there rather than started afresh.
bool has_kept_work(const Paths& paths, const std::filesystem::path& video);

// The video's size and modification time are still those of the manifest.
bool video_unchanged(const Work& work);

// What a work directory left on disk is worth keeping for.
enum class KeptFor
{
    Resuming,     // its video is there, unchanged and without subtitles
    Subtitled,    // its video has subtitles now
    VideoChanged, // its video was replaced or edited since: a run starts afresh
    VideoGone,    // its video was moved or deleted
    Unknown,      // no readable manifest
};

struct KeptWork
{
    std::filesystem::path dir;
    std::filesystem::path video; // empty when the manifest cannot be read
    std::uint64_t bytes = 0;
    std::int64_t modified_secs = 0; // the directory's own time, as its expiry counts
    KeptFor kept_for = KeptFor::Unknown;
};

// Every work directory, oldest first; a video with a subtitle file of one
// of the `taken` name endings counts as subtitled.
std::vector<KeptWork> list_kept_work(const Paths& paths, const std::vector<std::string>& taken);

struct Cleared
{
    std::size_t removed = 0;
    std::uint64_t bytes = 0;
    std::size_t busy = 0; // skipped: a job in some process is working there
};

// Removes the work directories nothing will resume (or, with `all`, every
// one), except those a running job holds.
Cleared clear_kept_work(const Paths& paths, const std::vector<std::string>& taken, bool all);

// Removes work directories not modified for more than `max_age`.
void clear_stale_work(const Paths& paths, std::chrono::seconds max_age);

} // namespace orvanta::work_dir
