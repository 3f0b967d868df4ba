#pragma once

// The app's one holder of the core. It mirrors the core's lists in fields the
// windows read, each announcing a real change with its own signal, and offers
// the operations the windows call. The core reports through a Relay that
// queues every call-back to the main thread, so an operation is never
// re-entered by the call-backs it causes: they are applied after it returns,
// in order.
//
// The job and subtitle lists are held here once. A job's report changes its
// one record in place, and the lists announce each edit by position, before
// and after, as an item model needs them: the list view adapts these
// signals and never copies or compares a whole list. `jobsChanged` and
// `subtitlesChanged` follow every edit for readers that only want the whole
// (the tray's status, the empty state).
//
// Threads: every call is made on the main thread and every signal is
// emitted there. Each call below says what it waits for before it returns;
// the work it starts (a job, a library save, a re-read) runs on the core's
// threads or a pool of this model's, and its outcome comes back as signals.

#include <facade/core.hpp>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

enum class SettingsTab
{
    services,
    folders,
};

class AppModel : public QObject
{
    Q_OBJECT

  public:
    // The extensions, lower case, of the files the app takes as videos: the
    // core's list. Memory only.
    static QStringList videoExtensions();
    // By its name alone, the test the folder watcher applies. Memory only.
    static bool isVideo(const QString& path);

    // Creates the core (with `tools_dir` searched first for ffmpeg) and reads
    // its lists: config.toml, the library and the key store's answer, on
    // this thread. Call on the main thread, with a Q(Gui)Application running.
    explicit AppModel(std::optional<std::string> toolsDir, CoreOptions options = {},
                      QObject* parent = nullptr);
    ~AppModel() override;

    const std::vector<JobInfo>& jobs() const { return jobs_; }
    const std::vector<Subtitle>& subtitles() const { return subtitles_; }
    const std::vector<ProviderInfo>& providers() const { return providers_; }
    const Readiness& readiness() const { return readiness_; }
    const std::vector<WatchedFolder>& folders() const { return folders_; }
    const Preferences& settings() const { return settings_; }
    SettingsTab settingsTab() const { return settingsTab_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // What in the term files is skipped, one message each naming its file
    // ("~/.config/orvanta/terms.toml line 4: …"): warnings, never a reason
    // jobs cannot run. Read off the main thread: see `readTermFiles`.
    const std::vector<std::string>& termProblems() const { return termProblems_; }
    // Nothing set up yet: no config.toml, and keys missing (keys from the
    // environment make a first run like any other, and a missing ffmpeg
    // is told by the banner as always). Disk only, read again whenever the
    // readiness is.
    bool firstRun() const { return firstRun_; }

    // Memory only; `saveSettings` writes them.
    void setSettings(const Preferences& settings);
    void setSettingsTab(SettingsTab tab);

    // Queues each video of `paths`, in order. Folders, other files and files
    // that are gone or unreadable are passed over, each with a notice. Asks
    // the disk about each path here; the jobs run on the core's threads.
    void add(const QStringList& paths);
    // Memory only: a running job stops on the core's thread.
    void cancel(const JobInfo& job);
    // Memory only.
    void retry(const JobInfo& job, bool replace = false);
    // Removes the entry (the file stays). The library is saved off the main
    // thread; a failed save lands in lastError when it is known.
    void forget(const Subtitle& subtitle);
    // Memory only.
    std::optional<ProviderInfo> provider(const std::string& id) const;
    // One atomic write of config.toml here; when the watched folders changed,
    // also the folder watcher's restart, which waits for a scan in progress.
    void saveSettings();
    // Stores the key (a blank one removes it) on a thread of this model's,
    // one key after the other, and returns at once: the keyring's D-Bus
    // service may take seconds to answer, or never. `keyStored` or
    // `keyRefused` tells how it ended; once stored, every job that failed
    // for want of this provider's key is tried again.
    void setKey(const std::string& key, const std::string& forProvider);
    // Chooses credentials.toml as the store of every key (config.toml's key
    // store setting), then stores the key there as `setKey` does: the way
    // out when the keyring cannot keep keys.
    void keepKeysInFile(const std::string& key, const std::string& forProvider);
    // Saves the list and reads it back; a list that cannot be saved leaves
    // the one shown as it was (`foldersChanged` all the same). Waits as
    // `saveSettings` does.
    void setFolders(const std::vector<WatchedFolder>& folders);

    // Reads the term files again on a thread of this model's; their problems
    // come back as `termProblemsChanged` when they differ. Term files are
    // edited in another program, so a window calls this as it comes forward.
    void readTermFiles();
    // Creates terms.toml with a commented example when it is missing (one
    // atomic write here) and opens it in the user's editor through the
    // desktop; a file that cannot be created or opened lands in lastError.
    void editTerms();

    // What the core reports to, from any of its threads; every report is
    // queued to the main thread. Tests report through it as the core would.
    CoreListener& listener();

  signals:
    // A job reported for the first time is appended at `index`.
    void jobAboutToBeInserted(int index);
    void jobInserted(int index);
    // The job at `index` changed in place.
    void jobUpdated(int index);
    void jobAboutToBeRemoved(int index);
    void jobRemoved(int index);
    void jobsChanged();
    // A re-read library is applied as one removed range, one inserted range
    // and the entries that changed in place, positions in `subtitles()`.
    void subtitlesAboutToBeInserted(int first, int last);
    void subtitlesInserted(int first, int last);
    void subtitlesAboutToBeRemoved(int first, int last);
    void subtitlesRemoved(int first, int last);
    void subtitleUpdated(int index);
    void subtitlesChanged();
    void providersChanged();
    void readinessChanged();
    void foldersChanged();
    void settingsChanged();
    void settingsTabChanged();
    void lastErrorChanged();
    void termProblemsChanged();
    void firstRunChanged();
    // How a `setKey` or `keepKeysInFile` ended, told once `providers()` and
    // `readiness()` show the store as it now is.
    void keyStored(const QString& provider);
    // `sentence` says why, as the windows show errors; `fileWouldHelp` when
    // the keyring refused and `keepKeysInFile` would keep the key instead.
    void keyRefused(const QString& provider, const QString& sentence, bool fileWouldHelp);
    // A notice from the core that is not about a failure: a file written
    // beside the subtitles, a library file set aside.
    void noticed(const QString& message);

  private:
    friend class Relay;

    void jobChanged(const JobInfo& job);
    void jobGone(std::uint64_t id);
    void finished(const Subtitle& subtitle);
    void libraryChanged();
    void settingsChangedOnDisk();

    void setSubtitles(std::vector<Subtitle> subtitles);
    void setProviders(std::vector<ProviderInfo> providers);
    void setReadiness(Readiness readiness);
    void setFolderList(std::vector<WatchedFolder> folders);
    void setLastError(std::optional<std::string> error);
    void setTermProblems(std::vector<std::string> problems);
    void record(const CoreResult<void>& result);
    void record(const CoreResult<void>& result, std::uint64_t asked);
    void refreshKeys();
    void refreshReadiness();
    void storeKey(const std::string& provider, std::function<CoreResult<void>(Core&)> store);
    void keyStoreEnded(const std::string& provider, const CoreResult<void>& outcome, bool fileWouldHelp);

    std::vector<JobInfo> jobs_;
    std::vector<Subtitle> subtitles_;
    std::vector<ProviderInfo> providers_;
    Readiness readiness_{.ready = true, .key_needed = std::nullopt, .message = {}, .problems = {}};
    std::vector<WatchedFolder> folders_;
    Preferences settings_;
    Preferences saved_; // as config.toml held them when last read or saved here
    SettingsTab settingsTab_ = SettingsTab::services;
    std::optional<std::string> lastError_;
    std::vector<std::string> termProblems_;
    bool firstRun_ = false;
    std::uint64_t asked_ = 0; // operations whose outcome is recorded, counted as they are asked for
    std::uint64_t shown_ = 0; // the one whose outcome `lastError_` shows
    std::unique_ptr<QThreadPool> forgetting_ = std::make_unique<QThreadPool>();
    // One reading at a time, so the last answer to arrive is the newest.
    std::unique_ptr<QThreadPool> termReading_ = std::make_unique<QThreadPool>();
    // One key stored at a time, in the order asked.
    std::unique_ptr<QThreadPool> keeping_ = std::make_unique<QThreadPool>();
    // Library copies asked of the core, and the newest one applied.
    std::uint64_t libraryAsked_ = 0;
    std::uint64_t libraryShown_ = 0;
    std::shared_ptr<class Relay> relay_;
    std::shared_ptr<Core> core_;
};

// How the library read again differs from the one shown, with the entries
// whose ids match at both ends kept: the `removed` entries from `first` of
// the shown list give way to the `inserted` ones from `first` of the new.
// A subtitle added at the top or one forgotten is one edit of one entry.
struct ListEdit
{
    std::size_t first = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
    bool operator==(const ListEdit&) const = default;
};
ListEdit listEdit(const std::vector<Subtitle>& shown, const std::vector<Subtitle>& now);

// Says that a subtitle is ready with a desktop notification.
void announce(const Subtitle& subtitle);

} // namespace orvanta
