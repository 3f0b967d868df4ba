#pragma once

// The job queue and its single worker: one job runs through the pipeline
// while the next waiting job's audio is extracted ahead. Every change is
// reported through the event sink, never while the state lock is held.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/library.hpp"
#include "core/paths.hpp"
#include "core/pipeline.hpp"
#include "core/runtime.hpp"
#include "core/secrets.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta {

struct Queued
{
    bool operator==(const Queued&) const = default;
};

struct Working
{
    Stage stage = Stage::Extracting;
    std::optional<double> fraction;

    bool operator==(const Working&) const = default;
};

struct Failed
{
    std::string message;
    std::optional<std::string> key_needed; // the provider whose key is missing or refused
    bool already_subtitled = false;
    std::string setting;                  // the config.toml key that fixes it, when one does
    bool work_kept = false;               // trying again continues from the extracted audio
    bool transient = false;               // the same job may well succeed later, unchanged
    bool unreadable_video = false;        // ffmpeg could not read it, or it looked incomplete
    std::vector<std::string> keys_needed; // every provider lacking a key, `key_needed` first

    bool operator==(const Failed&) const = default;
};

using JobState = std::variant<Queued, Working, Failed>;

struct Job
{
    std::filesystem::path path;
    JobState state;
    std::uint64_t id = 0;
    bool from_watch = false;
    bool replace = false; // may overwrite an existing subtitle file
};

struct JobChanged
{
    Job job;
};
struct JobRemoved
{
    std::uint64_t id = 0;
};
struct Finished
{
    LibraryItem item;
};
struct LibraryChanged
{
};
// config.toml changed on disk, by this process or another.
struct SettingsChanged
{
};
// What the user should know that is neither a failure nor a stage: another
// file written, a fallback taken, a library that had to be set aside, a
// request waiting to be sent again. A job's notices come before its removal.
struct Note
{
    std::optional<std::uint64_t> job_id;
    std::string message;
    std::optional<http::Wait> wait = {}; // set for a request waiting, which `message` tells
    bool fleeting = false;               // about work under way, stale once it is over
};

using Event = std::variant<JobChanged, JobRemoved, Finished, LibraryChanged, Note, SettingsChanged>;

// Called from any thread, never under the engine's lock.
using EventSink = std::function<void(const Event&)>;

// The providers whose keys a failure points at: the ids of the missing keys,
// or the catalogue entry of a service that refused the key.
std::vector<std::string> keys_needed_for(const Error& error);

// What an engine starts besides its library: a command that only reads
// settings needs neither, one that subtitles named videos no watcher.
struct EngineOptions
{
    bool run_jobs = true;      // the worker, after clearing stale work
    bool watch_folders = true; // the folder watcher, restarted whenever the folder list changes
};

// A cheap handle; copies share one engine.
class Engine
{
  public:
    // Loads the library and starts what `options` asks for on the runtime,
    // which must outlive every task of the engine. Without the worker, jobs
    // added wait.
    static Engine start(Paths paths, std::optional<std::filesystem::path> tools_dir, Runtime& runtime,
                        EventSink sink, EngineOptions options = {});

    // Queues a video (or re-queues its failed job) and returns its job's id.
    std::uint64_t add(const std::filesystem::path& video, bool replace, bool from_watch) const;
    void cancel(std::uint64_t id) const;
    void retry(std::uint64_t id, bool replace) const;
    Result<void> forget(std::string_view entry_id) const;

    std::vector<Job> jobs() const;
    // The library as it is now: a shared list that no later change touches.
    Library::Items library() const;

    Result<Config> config() const;
    Secrets secrets() const;
    Result<void> set_config(const Config& config) const;
    // Reloads the folder list and replaces the folder watcher (none for an
    // empty list, an unreadable file, or an engine that does not watch). Off
    // the runtime's threads it returns only once the old watcher has stopped.
    // An engine that watches also follows the settings file, and restarts
    // the watcher whenever another process changes the folder list in it.
    void restart_watching() const;

    const Paths& paths() const;
    // Where ffmpeg and ffprobe are looked for first, as given at start.
    const std::optional<std::filesystem::path>& tools_dir() const;

    // Milliseconds since the Unix epoch; 0 before it.
    static std::uint64_t now_millis();

  private:
    struct Inner;
    void follow_settings() const;
    explicit Engine(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<Inner> inner_;
};

} // namespace orvanta
