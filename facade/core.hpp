#pragma once

// The one door into the core for the desktop app and the command line: the
// `Core` object, the listener it reports through, and the plain records that
// cross between them. Nothing here exposes the core's own types.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

class Engine;
class Runtime;
namespace preflight {
class KeyCache;
}

enum class JobStage
{
    Extracting,
    Transcribing,
    Translating,
    Saving,
};

struct JobStatus
{
    struct Queued
    {
        bool operator==(const Queued&) const = default;
    };
    struct Working
    {
        JobStage stage = JobStage::Extracting;
        std::optional<double> fraction; // of the current stage, when it measures one
        bool operator==(const Working&) const = default;
    };
    struct Failed
    {
        std::string message;
        std::optional<std::string> key_needed; // provider whose key is missing or refused
        bool already_subtitled = false;
        std::optional<std::string> setting; // the `Preferences` field that fixes it, if one does
        bool work_kept = false;             // trying again continues where this run stopped
        // A network outage, a timeout, a rate limit or a server error: the
        // same job may well succeed when tried again later.
        bool transient = false;
        // The video could not be read or looked incomplete: it may still
        // be arriving, and succeed once it is whole.
        bool unreadable_video = false;
        // Every provider whose key is missing (`key_needed` first), when a
        // job lacks several; the one of `key_needed` otherwise.
        std::vector<std::string> keys_needed = {};
        bool operator==(const Failed&) const = default;
    };

    using State = std::variant<Queued, Working, Failed>;
    State state;
    bool operator==(const JobStatus&) const = default;
};

struct JobInfo
{
    std::uint64_t id = 0;
    std::string video_path;
    JobStatus status;
    bool from_watch = false;
    bool operator==(const JobInfo&) const = default;
};

struct Subtitle
{
    std::string id;
    std::string video_path;
    // The main file: the subtitles in the target language, in the first
    // format chosen ("movie.srt", "movie.de.vtt"). Its name is older than
    // the other formats.
    std::string srt_path;
    // Every file the job wrote, the main one first: its other formats, the
    // untranslated copy, the bilingual file.
    std::vector<std::string> files;
    std::uint64_t created_at = 0; // seconds since the Unix epoch
    double duration_secs = 0;
    // The spoken language's ISO 639-1 code ("ja"): the one the service
    // heard when it named one, else the one set; empty for subtitles made
    // by earlier versions.
    std::string language = {};
    bool operator==(const Subtitle&) const = default;
};

struct ProviderInfo
{
    std::string id;
    std::string name;
    bool needs_key = false;
    bool has_key = false;
    std::string key_url;
    std::string signup_url;
    bool transcribes = false;
    bool translates = false;
    std::string transcribe_model;
    std::string translate_model;
    std::string key_variable; // the environment variable that gives a key, e.g. "XAI_API_KEY"
    bool operator==(const ProviderInfo&) const = default;
};

// Plain values: a default-constructed record is empty, not the defaults,
// which `Core::default_preferences` gives from the core's own.
struct Preferences
{
    std::string transcribe_provider;
    std::string transcribe_model;
    std::string language;
    std::string translate_provider;
    std::string translate_model;
    std::string target_language;
    std::string fallback_provider;
    std::string custom_url;
    bool keep_original = false;
    // How cues are laid out: "readable" (two lines of at most 42 characters,
    // timed to be read) or "classic" (the first releases' single line of up
    // to 48). Any other value makes `save_settings` fail.
    std::string layout;
    // The files written for each video, by format: any of "srt", "vtt" and
    // "ass", in the order given; the first is the main one. Names no
    // release knows are kept here and skipped by jobs.
    std::vector<std::string> formats;
    // Names that carry the language's code, "movie.de.srt", so players and
    // media servers pick the right track.
    bool language_in_name = false;
    // With a translation, also "movie.en-ja.srt": the translation above the
    // original in every cue.
    bool bilingual = false;
    bool operator==(const Preferences&) const = default;
};

// One thing that keeps a job from running.
struct Problem
{
    std::string message;
    std::optional<std::string> key_needed; // provider whose key is missing
    std::optional<std::string> setting;    // the `Preferences` field that fixes it, if one does
    bool operator==(const Problem&) const = default;
};

struct Readiness
{
    bool ready = false;
    std::optional<std::string> key_needed;     // the first key needed, of any problem
    std::string message;                       // the first problem's; empty when ready
    std::vector<Problem> problems;             // all of them, the first as `message`
    std::vector<std::string> keys_needed = {}; // every problem's key needed, in order
    bool operator==(const Readiness&) const = default;
};

// Where `set_key` keeps keys: config.toml's key store setting, unless
// ORVANTA_SECRET_STORE overrides it for this run.
struct KeyStore
{
    bool file = false; // credentials.toml; otherwise the desktop keyring
    // Why no key can be kept there now (no keyring service in this session,
    // as on a headless machine; a keyring without a default collection, as on
    // a fresh desktop; a keyring that does not answer; a setting or variable
    // that names no store; a credentials file that cannot be used), or empty.
    std::string problem;
    // Whether keeping keys in credentials.toml instead is the way out of
    // `problem` (the keyring cannot keep them).
    bool file_would_help = false;
    bool operator==(const KeyStore&) const = default;
};

// The two settings of config.toml that tune translation, kept apart from
// `Preferences` because the settings window does not edit them: a save of
// the window's preferences never touches these, nor a save of these the
// preferences.
struct Tuning
{
    std::uint64_t concurrency = 0; // chunks translated at once
    std::string reasoning_effort;  // "low", "medium", "high", or "" (not sent)
    bool operator==(const Tuning&) const = default;
};

struct WatchedFolder
{
    std::string path;
    bool include_existing = false;
    bool jav_only = false;
    bool operator==(const WatchedFolder&) const = default;
};

// A job's request to a service that waits before it is sent again.
struct Waiting
{
    double seconds = 0;
    std::string reason; // "the service is busy (503)", "could not connect"
    bool operator==(const Waiting&) const = default;
};

// Something the user should know that is neither a failure nor a stage:
// another file written beside the subtitles, a fallback folder taken and
// why, a library file that could not be read and was set aside, a request
// waiting to be sent again ("waiting 8 s: the service is busy (503)").
struct Notice
{
    std::optional<std::uint64_t> job_id; // the job it concerns, if any
    std::string message;
    std::optional<Waiting> waiting = {}; // set when the message tells of a wait
    // Word of work under way (a new video in a watched folder still being
    // copied in), stale once that is over: a front end that keeps a notice
    // on screen until it is dismissed may pass these by.
    bool fleeting = false;
    bool operator==(const Notice&) const = default;
};

// A work directory kept on disk: the extracted audio and the answers
// already paid for, which a later run of the same video continues from.
struct WorkFolder
{
    enum class State
    {
        Resumable,    // its video is there, unchanged and without subtitles
        Subtitled,    // its video has subtitles now
        VideoChanged, // its video changed since: a run starts afresh
        VideoGone,    // its video was moved or deleted
        Unknown,      // its record of the video cannot be read
    };
    std::string path;
    std::string video_path; // empty when unknown
    std::uint64_t bytes = 0;
    std::uint64_t modified_at = 0; // seconds since the Unix epoch; kept 14 days from then
    State state = State::Unknown;
    bool operator==(const WorkFolder&) const = default;
};

struct WorkCleared
{
    std::size_t removed = 0;
    std::uint64_t bytes = 0;
    std::size_t busy = 0; // skipped: a job is working there
};

// One entry of the user's term list: a name or word always translated the
// same way.
struct TermEntry
{
    std::string source;
    std::string translation;
    bool operator==(const TermEntry&) const = default;
};

// A term file and how many terms it gives to the list shown.
struct TermFile
{
    std::string path;
    bool exists = false;
    std::size_t terms = 0;
    bool operator==(const TermFile&) const = default;
};

// The term list in force for videos that no folder file concerns, and the
// files it comes from. A folder's .orvanta-terms.toml adds to it (and wins
// over it) for the videos in that folder and below it, a nearer folder's over
// a farther one's.
struct TermListing
{
    // "ja-en": the pair of the spoken and target languages, whose tables
    // apply besides each file's top level; empty when either language has no
    // two-letter code, and only top levels apply.
    std::string language_pair;
    TermFile global_file; // terms.toml in the configuration directory, named even when missing
    // Each watched folder's own file, where one exists, with the terms it
    // holds for the pair.
    std::vector<TermFile> folder_files;
    std::vector<TermEntry> terms; // the global file's, ordered by source
    // Entries and files skipped, one message each naming its file ("…/terms.toml
    // line 4: …"): warnings, never a reason a job cannot run.
    std::vector<std::string> problems;
    bool operator==(const TermListing&) const = default;
};

// A language the core knows by name: "ja" and "Japanese".
struct Language
{
    std::string code; // ISO 639-1
    std::string name; // in English
    bool operator==(const Language&) const = default;
};

struct CoreError
{
    std::string message;
    // The setting whose change fixes it, if one does: "key_store" when the
    // keyring refused a key that credentials.toml would keep.
    std::optional<std::string> setting = {};
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

// Thrown by `Core::create` when the core cannot start at all (ORVANTA_HOME is
// a relative path); `what()` is the one line to show the user.
class CoreStartError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Implemented by the front end. Called from the core's threads, and from the
// caller's thread during `add`, `retry`, `cancel` and `forget`; never while
// the core holds a lock, so an implementation may call back into `Core`.
// The core waits for each call: a slow one delays the job it reports on
// (and nothing else), so hand the work to your own thread (the app's Relay
// queues every call to the main thread). A call that throws is reported on
// standard error and otherwise ignored; the core goes on.
class CoreListener
{
  public:
    virtual ~CoreListener() = default;
    virtual void job_changed(const JobInfo& job) = 0;
    virtual void job_removed(std::uint64_t id) = 0;
    virtual void finished(const Subtitle& subtitle) = 0;
    virtual void library_changed() = 0;
    // A job's notices come before its removal; the core's own (a library set
    // aside at start) may come during `create`. A wait is told as it starts,
    // while the job works. Ignored unless overridden.
    virtual void notice(const Notice& notice) { (void)notice; }
    // config.toml changed on disk: saved by this core, by another process
    // (`orvanta-cli settings set`) or by hand. Told while the core watches
    // folders, for which it follows the file. Read `settings()` again; a
    // front end that saves settings itself hears of its own saves too.
    // Ignored unless overridden.
    virtual void settings_changed() {}
};

// What a core starts, so each front end opens what it needs: a command
// that reads or changes settings needs neither, `orvanta-cli subtitle` no
// watcher, the app and `orvanta-cli watch` both.
struct CoreOptions
{
    // The worker that runs jobs (work directories untouched for 14 days are
    // cleared first). Without it, added jobs wait.
    bool run_jobs = true;
    // The watcher of the configured folders, restarted whenever the folder
    // list changes: saved here, or by another process (`orvanta-cli folders
    // add`) into config.toml, which the core then follows.
    bool watch_folders = true;
};

// The core: its jobs, library, settings, keys and watched folders.
//
// Threads. Every call may be made from any thread, the app's main thread
// included, and none waits on ffmpeg or the network: jobs run on the core's
// own two threads. What a call does wait on is said below; "memory" means a
// lock held only for copying, never across disk or D-Bus work.
//
// Ownership. Records are returned by value and belong to the caller. The
// core keeps the listener (shared) until it has stopped.
//
// Failures. Calls that can fail return `CoreResult`, whose error is the
// message to show the user; the others cannot fail.
//
// Lifetime. Shared by reference count: the runtime and the engine stop when
// the last reference goes, which waits for the running job to reach its next
// waiting point (a few milliseconds; its finished steps stay in its work
// directory). Release the last reference on a thread of your own, not from
// inside a listener call: a release there would wait for the very thread it
// runs on, so it is reported on standard error and finished on a thread of
// its own instead.
class Core
{
  public:
    // Reads the library (disk: about 0.4 s for 100,000 entries), asks the key
    // store once which providers have a key (the keyring's D-Bus), and starts
    // what `options` asks for. `tools_dir` is searched first for ffmpeg and
    // ffprobe. The listener may be called before this returns (a notice that
    // the library had to be set aside). Throws `CoreStartError` when the
    // core's directories cannot be decided; nothing has started then.
    static std::shared_ptr<Core> create(std::optional<std::string> tools_dir,
                                        std::shared_ptr<CoreListener> listener, CoreOptions options = {});
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Queues a video, or re-queues its failed job, and returns the job's id
    // (a video already waiting or running keeps its job). Waits on the disk
    // only to resolve the path. `job_changed` is called on this thread.
    std::uint64_t add(const std::string& video_path, bool replaces);
    // Stops a job: a waiting or failed one leaves at once (`job_removed` on
    // this thread), the running one when it reaches its next waiting point.
    // Memory only.
    void cancel(std::uint64_t id);
    // Queues a failed job again, allowed to replace existing subtitles when
    // `replace` is set. Memory only; unknown ids do nothing.
    void retry(std::uint64_t id, bool replace);
    // Removes a library entry (the subtitle file stays) and saves the
    // library: one atomic write of library.json on this thread. Fails with
    // the write's error; the entry is then gone from memory all the same and
    // missing from the next save.
    CoreResult<void> forget(const std::string& subtitle_id);

    // The queue in order. Memory only.
    std::vector<JobInfo> jobs();
    // The library, newest first. Memory only, but a copy of every entry.
    std::vector<Subtitle> subtitles();
    // Never asks the keyring: `has_key` comes from what the key store told
    // when the core started and after each `set_key` of this process. A key
    // changed meanwhile by another program (orvanta-cli key set, a keyring
    // tool, a hand-edited credentials file) shows at the next start or
    // `set_key`; jobs themselves always read the store afresh.
    std::vector<ProviderInfo> providers();
    // The same services without asking for keys (`has_key` false), for
    // what needs the list without a running core.
    static std::vector<ProviderInfo> catalogue();
    // Everything a job would stop on, checked as a job's start checks it,
    // with the keys known as `providers` knows them: ffmpeg and ffprobe, the
    // settings, each chosen service's model, address and key, the prompt
    // file, and a credentials file that exists but cannot be used. Disk only
    // (config.toml, the tools' folders, the prompt file); never fails.
    Readiness readiness();

    // The settings the app edits, read from config.toml (disk). Fails when
    // the file cannot be read or is not valid.
    CoreResult<Preferences> settings();
    // Changes only the values that differ in config.toml: one atomic write.
    // When that changed the watched folders, restarts the folder watcher,
    // which waits for a folder scan in progress to finish. Fails, writing
    // nothing, when the file cannot be read or is not valid, when `layout`
    // names no layout, or when `formats` names none of the known formats.
    CoreResult<void> save_settings(const Preferences& settings);
    // Stores the key, or removes it when blank, then asks the store again
    // which providers have a key. Waits on the keyring's D-Bus service (or
    // writes credentials.toml in file mode). Fails with the store's message;
    // the key never appears in it.
    CoreResult<void> set_key(const std::string& provider, const std::string& key);
    // Removes the provider's stored key as `set_key` with a blank key does,
    // and returns whether the store held one. A key the provider's
    // environment variable gives stays: `providers` then still shows one.
    CoreResult<bool> remove_key(const std::string& provider);
    // The key store in use and whether it can keep keys. Waits on the
    // keyring's D-Bus service (a few seconds at most when none answers).
    KeyStore key_store();
    // config.toml's key store setting as written: "keyring" (the default) or
    // "file", or a name no store has, which `key_store` reports. Disk only;
    // fails as `settings`.
    CoreResult<std::string> key_store_setting();
    // Saves the setting, "keyring" or "file", as `save_tuning` saves its own
    // keys; keys already stored stay where they are. Fails, writing
    // nothing, for any other name or as `save_tuning` fails.
    CoreResult<void> save_key_store(const std::string& store);
    // The providers whose keys credentials.toml holds while keys are kept in
    // the keyring, so those are not used. Disk only.
    std::vector<std::string> unused_file_keys();

    // The translation tuning from config.toml (disk). Fails as `settings`.
    CoreResult<Tuning> tuning();
    // Changes only those two keys in config.toml, as `save_settings` changes
    // its own. Fails, writing nothing, when the file cannot be read or is not
    // valid.
    CoreResult<void> save_tuning(const Tuning& tuning);
    // What config.toml holds that is not understood, one message each
    // ("config.toml: unknown key "transcribe.provder""). Disk only; none
    // when the file is missing or cannot be read (`settings` says why).
    std::vector<std::string> settings_warnings();
    // Whether config.toml exists: nothing was ever set on this account, a
    // first run. Disk only.
    bool has_settings_file();

    // The term list and its files, for the language pair of config.toml's
    // settings (their defaults when it cannot be read). Disk only; never
    // fails: what cannot be used is in `problems`.
    TermListing terms();
    // Creates terms.toml with a commented example when it is missing (one
    // atomic write; an existing file is never written over) and returns its
    // path, for the user to open in an editor. Fails with the write's error.
    CoreResult<std::string> create_terms_file();

    // The watched folders from config.toml (disk); none when it cannot be read.
    std::vector<WatchedFolder> watched_folders();
    // Saves the list as `save_settings` saves (folders already listed keep
    // how they are watched and since when) and restarts the watcher.
    CoreResult<void> set_watched_folders(const std::vector<WatchedFolder>& folders);

    // The work directories on disk, oldest first (disk only).
    std::vector<WorkFolder> work_folders();
    // Removes the work directories no run would continue from (with `all`,
    // every one), except those a running job holds, in this process or
    // another. Disk only; what cannot be removed stays and is not counted.
    WorkCleared clear_work_folders(bool all);

    // Whether a path names a video by its extension, the same test the
    // folder watcher applies; front ends use it to skip other files.
    static bool is_video(const std::string& path);
    // The extensions `is_video` accepts, in lower case without the dot
    // ("mp4", "mkv", …): what a file chooser offers as videos.
    static std::vector<std::string> video_extensions();
    // The subtitle formats `Preferences::formats` may name ("srt", "vtt",
    // "ass"), in the order settings list them.
    static std::vector<std::string> subtitle_formats();
    // The preferences a config.toml without any setting gives: the core's
    // own defaults, for a front end that cannot read the file.
    static Preferences default_preferences();
    // The preferences as config.toml gives them back once saved: a blank
    // the core fills with its default ("" target language) filled.
    static Preferences as_read_back(const Preferences& settings);
    // The files a job with these settings writes for `video`, named as it
    // names them ("movie.mkv" gives "movie.en.srt", "movie.ja.srt", …), the
    // main one first; paths when `video` is a path.
    static std::vector<std::string> subtitle_names(const Preferences& settings, const std::string& video);
    // Whether the text is one of ISO 639-1's two-letter codes, in lower case.
    static bool is_language_code(const std::string& code);
    // The code of a language given by its code in any case or by a name
    // ("German", "日本語", "jp"); nothing when it is neither.
    static std::optional<std::string> language_code(const std::string& code_or_name);
    // The languages known by name, each a code `language_code` gives, the
    // most subtitled first: what a picker of languages offers.
    static std::vector<Language> languages();

  private:
    Core() = default;

    // Declared first so it is destroyed last: the runtime's tasks hold the
    // engine and must stop before it goes.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<preflight::KeyCache> keys_;
};

} // namespace orvanta
