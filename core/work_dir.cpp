/*
 * Keeps one work directory per video under the jobs folder, named by a short hash of the video's
 * canonical path and identified by a manifest of its path, size, modification time and language.
 * `open_work` first takes a `WorkLock`, an exclusive `flock` on a file under the cache's "locks"
 * folder, and then reads the manifest. When the manifest matches it resumes with whatever the
 * folder holds; otherwise it empties the folder and writes a fresh manifest. `list_kept_work`,
 * `clear_kept_work` and `clear_stale_work` walk the jobs folder later. Clearing takes the same
 * lock through the directory's own name, so work a running job holds is skipped.
 */
#include "core/work_dir.hpp"

#include "core/digest.hpp"
#include "core/json_file.hpp"
#include "core/json_number.hpp"
#include "core/subtitle_files.hpp"
#include "core/text.hpp"

#include <utility>

#include <cerrno>
#include <concepts>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::work_dir {

namespace fs = std::filesystem;

namespace {

// Lists the subtitle files an earlier run wrote; it is read only when the work is resumed.
constexpr const char* saved_file = "saved.json";

// Milliseconds, truncated: tv_sec 2 and tv_nsec 345678901 give 2345. A time before the epoch gives
// 0.
std::uint64_t millis_since_epoch(const struct timespec& time)
{
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

// Only version 1 is understood, so a manifest of any other version never matches and the work
// starts afresh.
bool manifest_matches(const Manifest& old, const Manifest& now)
{
    return old.version == 1 && old.size == now.size && old.modified_ms == now.modified_ms &&
           old.video == now.video && old.language == now.language;
}

// `stat` follows symbolic links, so size and time are those of the video itself.
Result<Manifest> manifest_of(const fs::path& canonical, const std::string& language)
{
    struct stat info
    {
    };
    if (::stat(canonical.c_str(), &info) != 0) return std::unexpected(Error::from_errno(canonical, "read"));
    return Manifest{1, canonical, static_cast<std::uint64_t>(info.st_size), millis_since_epoch(info.st_mtim),
                    language};
}

// The member as a `T`; anything else makes the file unusable, as a
// missing member does.
template <std::integral T>
T whole_number_at(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    // Throws the error type nlohmann uses for a wrong type, so a number out of range, such as -1
    // for an unsigned field, fails the read as a wrong type would.
    if (const auto number = whole_number<T>(value)) return *number;
    throw nlohmann::json::type_error::create(
        302, std::string("\"") + key + "\" is not a whole number in range", &value);
}

// A number only: nlohmann would read a boolean as 0 or 1.
double seconds_at(const nlohmann::json& json, const char* key)
{
    const auto& value = json.at(key);
    if (value.is_number()) return value.get<double>();
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a number", &value);
}

// Keys in the order speaker, text, start, end; "speaker" is left out when unknown, and `word_of`
// then leaves it unset.
nlohmann::ordered_json word_json(const Word& word)
{
    auto json = nlohmann::ordered_json::object();
    if (word.speaker) json["speaker"] = *word.speaker;
    json["text"] = word.text;
    json["start"] = word.start;
    json["end"] = word.end;
    return json;
}

Word word_of(const nlohmann::json& json)
{
    Word word;
    if (json.contains("speaker")) word.speaker = whole_number_at<std::int64_t>(json, "speaker");
    word.text = json.at("text").get<std::string>();
    word.start = seconds_at(json, "start");
    word.end = seconds_at(json, "end");
    return word;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Manifest& m)
{
    // The path is stored as text through `path_text`, and `from_json` reads it back as a string.
    json = {{"version", m.version},
            {"video", path_text(m.video)},
            {"size", m.size},
            {"modified_ms", m.modified_ms},
            {"language", m.language}};
}

void from_json(const nlohmann::json& json, Manifest& m)
{
    m.version = whole_number_at<std::uint32_t>(json, "version");
    m.video = json.at("video").get<std::string>();
    m.size = whole_number_at<std::uint64_t>(json, "size");
    m.modified_ms = whole_number_at<std::uint64_t>(json, "modified_ms");
    m.language = json.at("language").get<std::string>();
}

void to_json(nlohmann::ordered_json& json, const Transcript& t)
{
    // "words" and "heard_language" are written only when present, which keeps files in the form
    // earlier versions read.
    json = {{"transcriber", t.transcriber}, {"cues", t.speech.cues}};
    if (!t.speech.words.empty()) {
        auto& words = json["words"] = nlohmann::ordered_json::array();
        for (const auto& word : t.speech.words) words.push_back(word_json(word));
    }
    if (t.speech.heard_language) json["heard_language"] = *t.speech.heard_language;
}

void from_json(const nlohmann::json& json, Transcript& t)
{
    t.transcriber = json.at("transcriber").get<std::string>();
    t.speech.cues = json.at("cues").get<std::vector<Cue>>();
    // Cleared and reset first, so reading into a Transcript that already held words or a language
    // leaves nothing of the old value behind.
    t.speech.words.clear();
    if (json.contains("words")) {
        const auto& words = json.at("words");
        if (!words.is_array())
            throw nlohmann::json::type_error::create(302, "\"words\" is not a list", &words);
        for (const auto& word : words) t.speech.words.push_back(word_of(word));
    }
    t.speech.heard_language.reset();
    if (json.contains("heard_language"))
        t.speech.heard_language = json.at("heard_language").get<std::string>();
}

std::string short_hash(const fs::path& path)
{
    // 8 bytes make 16 hex digits; two videos share a work directory only if their hashes collide.
    const auto digest = sha256(path_text(path));
    return to_hex(std::span(digest).first(8));
}

fs::path work_dir_for(const Paths& paths, const fs::path& canonical_video)
{
    return paths.jobs_dir() / short_hash(canonical_video);
}

// The source gets fd -1, so its destructor and `release` do nothing and the lock is not dropped
// twice.
WorkLock::WorkLock(WorkLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_))
{
}

WorkLock& WorkLock::operator=(WorkLock&& other) noexcept
{
    if (this != &other) {
        // Drops any lock this object held before taking the other's, so that lock is not leaked.
        release();
        fd_ = std::exchange(other.fd_, -1);
        file_ = std::move(other.file_);
    }
    return *this;
}

WorkLock::~WorkLock()
{
    release();
}

// The file is removed while still locked; a process that opened it in the
// meantime finds, once it has the lock, that its file is no longer the one
// at the path, and tries again.
void WorkLock::release()
{
    // -1 marks a lock that was never taken or was moved away.
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

Result<WorkLock> WorkLock::take(const Paths& paths, const fs::path& canonical_video)
{
    return take_for(paths, short_hash(canonical_video));
}

Result<WorkLock> WorkLock::take_for(const Paths& paths, const std::string& work_name)
{
    // The lock files live outside the jobs folder, so removing a work directory never removes the
    // lock that guards it.
    const auto dir = paths.cache / "locks";
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::unexpected(Error::io(error, dir, "create the folder"));
    WorkLock lock;
    lock.file_ = dir / (work_name + ".lock");
    // Loops because the file opened may be unlinked by its holder's `release` before our `flock`
    // succeeds; locking that orphan would guard nothing.
    for (;;) {
        lock.fd_ = ::open(lock.file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock.fd_ < 0) return std::unexpected(Error::from_errno(lock.file_, "create"));
        // Non-blocking: a held lock fails at once instead of waiting for the other process.
        if (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            // The error is built from errno before `close`, which could change errno.
            auto failure = Error::from_errno(lock.file_, "lock");
            ::close(std::exchange(lock.fd_, -1));
            if (busy)
                return std::unexpected(
                    Error::other("Another Orvanta process is already working on this video"));
            return std::unexpected(failure);
        }
        struct stat held
        {
        }, named{};
        // Kept only when the locked descriptor and the path still name the same inode on the same
        // device; otherwise the file was replaced or removed, and we try again.
        if (::fstat(lock.fd_, &held) == 0 && ::stat(lock.file_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return lock;
        ::close(std::exchange(lock.fd_, -1));
    }
}

Result<Work> open_work(const Paths& paths, const std::string& language, const fs::path& video, bool replace,
                       const std::vector<std::string>& taken)
{
    std::error_code error;
    // Canonical, so different paths to one video share one hash and one lock.
    const auto canonical = fs::canonical(video, error);
    if (error) return std::unexpected(Error::media(path_text(video) + " can't be opened"));
    // The lock comes before the manifest is read, so no other process rewrites the directory while
    // we judge it.
    auto lock = WorkLock::take(paths, canonical);
    if (!lock) return std::unexpected(lock.error());
    const auto now = manifest_of(canonical, language);
    if (!now) return std::unexpected(now.error());

    Work work{canonical, work_dir_for(paths, canonical), *now, std::move(*lock), {}};
    const auto manifest_file = work.dir / "manifest.json";
    const auto old = json_file::read<Manifest>(manifest_file);
    // Resumed only when a manifest could be read and matches the video as it is now.
    const bool resumed = old && manifest_matches(*old, *now);
    if (resumed)
        work.saved = json_file::read<std::vector<fs::path>>(work.dir / saved_file).value_or(work.saved);
    // Checked even when resuming, with `work.saved` passed so the job's own earlier files do not
    // block it.
    if (!replace)
        if (auto existing = subtitles::existing(paths, canonical, taken, work.saved))
            return std::unexpected(Error::subtitle_exists(*existing));
    if (resumed) return work;

    // The error from `remove_all` is overwritten by `create_directories`, so only a failure to
    // create is reported.
    fs::remove_all(work.dir, error);
    fs::create_directories(work.dir, error);
    if (error) return std::unexpected(Error::io(error, work.dir, "create the work folder"));
    // A path with invalid bytes is written with U+FFFD in their place, so
    // such a manifest never matches and its work starts afresh.
    nlohmann::ordered_json manifest = *now;
    // The manifest is written only after the folder is emptied, so a matching manifest always sits
    // beside work of that video.
    if (auto written = json_file::write(manifest_file, manifest); !written)
        return std::unexpected(written.error());
    return work;
}

Result<void> record_saved(const Work& work, const std::vector<fs::path>& files)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& file : files) list.push_back(path_text(file));
    return json_file::write(work.dir / saved_file, list);
}

bool has_kept_work(const Paths& paths, const fs::path& video)
{
    std::error_code error;
    const auto canonical = fs::canonical(video, error);
    if (error) return false;
    const auto dir = work_dir_for(paths, canonical);
    // An "audio" entry with any extension counts, but a directory named "audio" does not.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().stem() == "audio" && !fs::is_directory(it->path(), error)) return true;
    return false;
}

bool video_unchanged(const Work& work)
{
    // The whole manifest is compared; language comes from the work itself, so only size, time or
    // path can differ.
    const auto now = manifest_of(work.video, work.manifest.language);
    return now && *now == work.manifest;
}

namespace {

// Regular files only: a link inside counts as itself, never its target.
std::uint64_t bytes_under(const fs::path& dir)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error)) total += it->file_size(error);
    return total;
}

KeptFor kept_for(const Paths& paths, const std::optional<Manifest>& manifest,
                 const std::vector<std::string>& taken)
{
    // The order decides the label: a gone video is reported before a changed one, and a changed
    // one before a subtitled one.
    if (!manifest) return KeptFor::Unknown;
    const auto now = manifest_of(manifest->video, manifest->language);
    if (!now) return KeptFor::VideoGone;
    if (!manifest_matches(*manifest, *now)) return KeptFor::VideoChanged;
    if (subtitles::existing(paths, manifest->video, taken)) return KeptFor::Subtitled;
    return KeptFor::Resuming;
}

} // namespace

std::vector<KeptWork> list_kept_work(const Paths& paths, const std::vector<std::string>& taken)
{
    std::vector<KeptWork> kept;
    std::error_code error;
    for (fs::directory_iterator it(paths.jobs_dir(), error), end; !error && it != end; it.increment(error)) {
        struct stat info
        {
        };
        // `lstat`, so a symbolic link to a directory is skipped rather than listed or sized.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const auto manifest = json_file::read<Manifest>(it->path() / "manifest.json");
        // A manifest that cannot be read leaves the video path empty and the reason Unknown.
        kept.push_back({it->path(), manifest ? manifest->video : fs::path(), bytes_under(it->path()),
                        info.st_mtim.tv_sec, kept_for(paths, manifest, taken)});
    }
    // Ascending by the directory's own time, oldest first; entries with equal times keep no set
    // order.
    std::ranges::sort(kept, {}, &KeptWork::modified_secs);
    return kept;
}

Cleared clear_kept_work(const Paths& paths, const std::vector<std::string>& taken, bool all)
{
    Cleared cleared;
    for (const auto& work : list_kept_work(paths, taken)) {
        // Work that can still be resumed stays unless `all` is given.
        if (work.kept_for == KeptFor::Resuming && !all) continue;
        // Held by a job (here or in another process): its run needs it.
        const auto lock = WorkLock::take_for(paths, work.dir.filename().string());
        if (!lock) {
            ++cleared.busy;
            continue;
        }
        std::error_code error;
        fs::remove_all(work.dir, error);
        // A directory that cannot be removed counts neither as removed nor as busy.
        if (error) continue;
        ++cleared.removed;
        // The size is the one measured when listing, not measured again.
        cleared.bytes += work.bytes;
    }
    return cleared;
}

void clear_stale_work(const Paths& paths, std::chrono::seconds max_age)
{
    std::error_code error;
    fs::directory_iterator entries(paths.jobs_dir(), error);
    // No jobs folder means nothing to clear.
    if (error) return;
    const auto now = std::chrono::system_clock::now();
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        // The entry's own time: a symbolic link is judged by itself, not by its target.
        struct stat info
        {
        };
        if (::lstat(entries->path().c_str(), &info) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        // An entry dated in the future is left alone rather than treated as old.
        if (modified > now) continue;
        std::error_code ignored;
        // Strictly older: with a seven-day `max_age`, an entry exactly seven days old stays.
        if (now - modified > max_age) fs::remove_all(entries->path(), ignored);
    }
}

} // namespace orvanta::work_dir
