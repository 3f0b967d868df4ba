#include "app_model.hpp"

#include "desktop.hpp"
#include "texts.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>

namespace orvanta {

// The core's listener. It copies each call-back's argument and queues the
// work to the main thread, never waiting for it; the model is held weakly,
// so a call-back that arrives after the model is gone does nothing. Each
// queued task keeps the Relay itself alive until it has run.
class Relay final : public CoreListener, public std::enable_shared_from_this<Relay>
{
  public:
    void attach(AppModel* model) { model_ = model; }

    void job_changed(const JobInfo& job) override
    {
        post([job](AppModel& model) { model.jobChanged(job); });
    }
    void job_removed(std::uint64_t id) override
    {
        post([id](AppModel& model) { model.jobGone(id); });
    }
    void finished(const Subtitle& subtitle) override
    {
        post([subtitle](AppModel& model) { model.finished(subtitle); });
    }
    void library_changed() override
    {
        post([](AppModel& model) { model.libraryChanged(); });
    }
    void settings_changed() override
    {
        post([](AppModel& model) { model.settingsChangedOnDisk(); });
    }
    void notice(const Notice& notice) override
    {
        // The notice bar stays until closed: word of a copy under way would
        // outlive the copy.
        if (notice.fleeting) return;
        post([message = notice.message](AppModel& model) {
            emit model.noticed(QString::fromStdString(message));
        });
    }

  private:
    template <class Task>
    void post(Task task)
    {
        auto* application = QCoreApplication::instance();
        if (!application) return;
        QMetaObject::invokeMethod(
            application,
            [self = shared_from_this(), task = std::move(task)] {
                if (auto* model = self->model_.data()) task(*model);
            },
            Qt::QueuedConnection);
    }

    // Read and written on the main thread only: by `attach` and by the
    // queued tasks.
    QPointer<AppModel> model_;
};

QStringList AppModel::videoExtensions()
{
    QStringList extensions;
    for (const auto& extension : Core::video_extensions()) extensions << QString::fromStdString(extension);
    return extensions;
}

bool AppModel::isVideo(const QString& path)
{
    return Core::is_video(path.toStdString());
}

namespace {

template <class T, class Signal>
void assign(AppModel* model, T& field, T value, Signal changed)
{
    if (field == value) return;
    field = std::move(value);
    emit(model->*changed)();
}

} // namespace

AppModel::AppModel(std::optional<std::string> toolsDir, CoreOptions options, QObject* parent)
    : QObject(parent), relay_(std::make_shared<Relay>())
{
    forgetting_->setMaxThreadCount(1);
    termReading_->setMaxThreadCount(1);
    keeping_->setMaxThreadCount(1);
    core_ = Core::create(std::move(toolsDir), relay_, options);
    // A config.toml that cannot be read shows as the core's defaults.
    settings_ = saved_ = core_->settings().value_or(Core::default_preferences());
    relay_->attach(this);
    jobs_ = core_->jobs();
    subtitles_ = core_->subtitles();
    folders_ = core_->watched_folders();
    providers_ = core_->providers();
    refreshReadiness();
    readTermFiles();
}

AppModel::~AppModel() = default;

void AppModel::setSettings(const Preferences& settings)
{
    assign(this, settings_, settings, &AppModel::settingsChanged);
}

void AppModel::setSettingsTab(SettingsTab tab)
{
    assign(this, settingsTab_, tab, &AppModel::settingsTabChanged);
}

void AppModel::add(const QStringList& paths)
{
    for (const auto& path : paths) {
        const QFileInfo file(path);
        if (file.isDir())
            emit noticed(file.fileName() + " is a folder, so it wasn't added: watch it from Watch Folders");
        else if (!isVideo(path))
            emit noticed(file.fileName() + " isn't a video, so it wasn't added");
        else if (!file.isFile() || !file.isReadable())
            emit noticed(file.fileName() + " can't be read, so it wasn't added");
        else
            core_->add(path.toStdString(), false);
    }
}

void AppModel::cancel(const JobInfo& job)
{
    core_->cancel(job.id);
}

void AppModel::retry(const JobInfo& job, bool replace)
{
    core_->retry(job.id, replace);
}

// Forgetting rewrites the whole library file, tens of milliseconds for a
// long one: a thread of its own does it, one removal after the other, and
// the outcome comes back queued, counted from when it was asked.
void AppModel::forget(const Subtitle& subtitle)
{
    const auto asked = ++asked_;
    forgetting_->start([core = core_, id = subtitle.id, model = QPointer(this), asked] {
        auto result = core->forget(id);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, result = std::move(result), asked] {
                if (model) model->record(result, asked);
            },
            Qt::QueuedConnection);
    });
}

std::optional<ProviderInfo> AppModel::provider(const std::string& id) const
{
    if (const auto* found = findProvider(providers_, id)) return *found;
    return std::nullopt;
}

void AppModel::saveSettings()
{
    const auto saved = core_->save_settings(settings_);
    if (saved) saved_ = settings_;
    record(saved);
    refreshKeys();
    // The languages choose which tables of the files apply.
    readTermFiles();
}

void AppModel::setKey(const std::string& key, const std::string& forProvider)
{
    storeKey(forProvider, [key, forProvider](Core& core) { return core.set_key(forProvider, key); });
}

void AppModel::keepKeysInFile(const std::string& key, const std::string& forProvider)
{
    storeKey(forProvider, [key, forProvider](Core& core) -> CoreResult<void> {
        if (auto chosen = core.save_key_store("file"); !chosen) return chosen;
        return core.set_key(forProvider, key);
    });
}

void AppModel::storeKey(const std::string& provider, std::function<CoreResult<void>(Core&)> store)
{
    keeping_->start([core = core_, provider, store = std::move(store), model = QPointer(this)] {
        auto outcome = store(*core);
        // A refusal the file store answers: the keyring's, or a store named
        // wrongly in config.toml. Once config.toml names the file, only
        // ORVANTA_SECRET_STORE can still be choosing the keyring, and
        // choosing the file again would change nothing.
        const bool fileWouldHelp = !outcome && outcome.error().setting == "key_store" &&
                                   core->key_store_setting().value_or("") != "file";
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, provider, outcome = std::move(outcome), fileWouldHelp] {
                if (model) model->keyStoreEnded(provider, outcome, fileWouldHelp);
            },
            Qt::QueuedConnection);
    });
}

// A refusal goes to the key row that asked, not to `lastError`: the row
// says it beside the key it kept.
void AppModel::keyStoreEnded(const std::string& provider, const CoreResult<void>& outcome, bool fileWouldHelp)
{
    refreshKeys();
    const auto id = QString::fromStdString(provider);
    if (!outcome) {
        const auto sentence = errorDescription(outcome.error().message, QDir::homePath().toStdString());
        emit keyRefused(id, QString::fromStdString(sentence), fileWouldHelp);
        return;
    }
    // A job short of several keys is tried again too: it then names only
    // the keys still missing.
    std::vector<std::uint64_t> waiting;
    for (const auto& job : jobs_) {
        const auto* failed = std::get_if<JobStatus::Failed>(&job.status.state);
        if (failed && (failed->key_needed == provider ||
                       std::ranges::find(failed->keys_needed, provider) != failed->keys_needed.end()))
            waiting.push_back(job.id);
    }
    for (const auto waitingId : waiting) core_->retry(waitingId, false);
    emit keyStored(id);
}

void AppModel::setFolders(const std::vector<WatchedFolder>& folders)
{
    const auto saved = core_->set_watched_folders(folders);
    record(saved);
    // A list that could not be saved stays as it was, and the views, which
    // may show the change already (a box just ticked), are told to show it.
    if (saved) {
        setFolderList(core_->watched_folders());
        refreshReadiness(); // a first run ends with config.toml written
    } else {
        emit foldersChanged();
    }
}

void AppModel::readTermFiles()
{
    termReading_->start([core = core_, model = QPointer(this)] {
        auto problems = core->terms().problems;
        const auto home = QDir::homePath().toStdString();
        for (auto& problem : problems) problem = errorDescription(problem, home);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, problems = std::move(problems)]() mutable {
                if (model) model->setTermProblems(std::move(problems));
            },
            Qt::QueuedConnection);
    });
}

void AppModel::editTerms()
{
    const auto file = core_->create_terms_file();
    if (!file) return record(std::unexpected(file.error()));
    const auto opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*file)));
    record(opened
               ? CoreResult<void>{}
               : std::unexpected(CoreError{"No program here opens " + *file + "; edit it in a text editor"}));
}

CoreListener& AppModel::listener()
{
    return *relay_;
}

// A progress report lands here many times a second: it finds its job and
// changes that one record, nothing else.
void AppModel::jobChanged(const JobInfo& job)
{
    const auto same = std::ranges::find(jobs_, job.id, &JobInfo::id);
    if (same == jobs_.end()) {
        const auto index = static_cast<int>(jobs_.size());
        emit jobAboutToBeInserted(index);
        jobs_.push_back(job);
        emit jobInserted(index);
    } else {
        if (*same == job) return;
        *same = job;
        emit jobUpdated(static_cast<int>(same - jobs_.begin()));
    }
    emit jobsChanged();
}

void AppModel::jobGone(std::uint64_t id)
{
    const auto gone = std::ranges::find(jobs_, id, &JobInfo::id);
    if (gone == jobs_.end()) return;
    const auto index = static_cast<int>(gone - jobs_.begin());
    emit jobAboutToBeRemoved(index);
    jobs_.erase(gone);
    emit jobRemoved(index);
    emit jobsChanged();
}

void AppModel::finished(const Subtitle& subtitle)
{
    if (!desktop::appInView()) announce(subtitle);
}

// The file changed: saved here (whose echo is the settings already shown),
// or elsewhere, by `orvanta-cli settings set` or an editor, whose values
// replace the window's before its next save could write the old ones back.
void AppModel::settingsChangedOnDisk()
{
    if (auto disk = core_->settings(); disk && *disk != saved_) {
        saved_ = *disk;
        setSettings(*disk);
    }
    setFolderList(core_->watched_folders());
    refreshReadiness();
    readTermFiles();
}

// The core's copy of a library of thousands of entries takes longer than a
// frame: a worker thread makes it, and the main thread only compares and
// applies it. Copies may come back out of order; only a newer one than the
// last applied counts.
void AppModel::libraryChanged()
{
    const auto asked = ++libraryAsked_;
    QThreadPool::globalInstance()->start([core = core_, asked, model = QPointer(this)] {
        auto subtitles = core->subtitles();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, asked, subtitles = std::move(subtitles)]() mutable {
                if (!model || asked <= model->libraryShown_) return;
                model->libraryShown_ = asked;
                model->setSubtitles(std::move(subtitles));
            },
            Qt::QueuedConnection);
    });
}

ListEdit listEdit(const std::vector<Subtitle>& shown, const std::vector<Subtitle>& now)
{
    std::size_t head = 0;
    while (head < shown.size() && head < now.size() && shown[head].id == now[head].id) ++head;
    std::size_t tail = 0;
    while (tail < shown.size() - head && tail < now.size() - head &&
           shown[shown.size() - 1 - tail].id == now[now.size() - 1 - tail].id)
        ++tail;
    return {.first = head, .removed = shown.size() - head - tail, .inserted = now.size() - head - tail};
}

void AppModel::setSubtitles(std::vector<Subtitle> now)
{
    auto& shown = subtitles_;
    if (shown == now) return; // one comparison, and no edit to work out
    const auto edit = listEdit(shown, now);
    const auto first = static_cast<int>(edit.first);
    const auto begin = static_cast<std::ptrdiff_t>(edit.first);
    bool changed = false;
    if (edit.removed > 0) {
        const auto last = first + static_cast<int>(edit.removed) - 1;
        emit subtitlesAboutToBeRemoved(first, last);
        shown.erase(shown.begin() + begin, shown.begin() + begin + static_cast<std::ptrdiff_t>(edit.removed));
        emit subtitlesRemoved(first, last);
        changed = true;
    }
    if (edit.inserted > 0) {
        const auto last = first + static_cast<int>(edit.inserted) - 1;
        emit subtitlesAboutToBeInserted(first, last);
        const auto from = now.begin() + begin;
        shown.insert(shown.begin() + begin, std::make_move_iterator(from),
                     std::make_move_iterator(from + static_cast<std::ptrdiff_t>(edit.inserted)));
        emit subtitlesInserted(first, last);
        changed = true;
    }
    // Only the entries kept at both ends can differ; the inserted ones came
    // from `now` itself.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i == edit.first) i += edit.inserted;
        if (i >= shown.size() || shown[i] == now[i]) continue;
        shown[i] = std::move(now[i]);
        emit subtitleUpdated(static_cast<int>(i));
        changed = true;
    }
    if (changed) emit subtitlesChanged();
}

void AppModel::setProviders(std::vector<ProviderInfo> providers)
{
    assign(this, providers_, std::move(providers), &AppModel::providersChanged);
}

void AppModel::setReadiness(Readiness readiness)
{
    assign(this, readiness_, std::move(readiness), &AppModel::readinessChanged);
}

void AppModel::setFolderList(std::vector<WatchedFolder> folders)
{
    assign(this, folders_, std::move(folders), &AppModel::foldersChanged);
}

void AppModel::setLastError(std::optional<std::string> error)
{
    assign(this, lastError_, std::move(error), &AppModel::lastErrorChanged);
}

void AppModel::setTermProblems(std::vector<std::string> problems)
{
    assign(this, termProblems_, std::move(problems), &AppModel::termProblemsChanged);
}

void AppModel::record(const CoreResult<void>& result)
{
    record(result, ++asked_);
}

// An outcome older than the one shown (a removal from the library that
// finished late) never hides a newer one.
void AppModel::record(const CoreResult<void>& result, std::uint64_t asked)
{
    if (asked < shown_) return;
    shown_ = asked;
    setLastError(
        result ? std::nullopt
               : std::optional(errorDescription(result.error().message, QDir::homePath().toStdString())));
}

void AppModel::refreshKeys()
{
    setProviders(core_->providers());
    refreshReadiness();
}

void AppModel::refreshReadiness()
{
    setReadiness(core_->readiness());
    assign(this, firstRun_, !readiness_.keys_needed.empty() && !core_->has_settings_file(),
           &AppModel::firstRunChanged);
}

void announce(const Subtitle& subtitle)
{
    desktop::notify("Subtitles ready", QString::fromStdString(fileName(subtitle.video_path)));
}

} // namespace orvanta
