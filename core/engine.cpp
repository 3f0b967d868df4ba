#include "core/engine.hpp"

#include "core/file_follower.hpp"
#include "core/http_retry.hpp"
#include "core/preflight.hpp"
#include "core/providers.hpp"
#include "core/subtitle_files.hpp"
#include "core/watch.hpp"
#include "core/work_dir.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds stale_work_age{14 * 24 * 3600};

struct Slot
{
    std::uint64_t id = 0;
    CancelToken token;
};

// What the folder watcher is started with: the folders, and the name
// endings that mean a video has subtitles, which the output settings decide.
struct Watched
{
    std::vector<WatchFolder> folders;
    std::vector<std::string> taken;

    bool operator==(const Watched&) const = default;
};

Watched watched_by(const Config& config)
{
    if (config.watch.empty()) return {};
    return {config.watch, subtitles::taken_suffixes(config.output, subtitles::languages_of(config))};
}

struct State
{
    std::vector<Job> jobs;
    Library library;
    std::uint64_t next_id = 1;
    std::optional<Slot> running;
    std::optional<Slot> preparing;
    std::optional<TaskHandle> watcher;
    Watched watching; // what the watcher was started with
    std::optional<TaskHandle> settings_follower;
};

fs::path resolved(const fs::path& video)
{
    std::error_code error;
    auto canonical = fs::canonical(video, error);
    return error ? video : canonical;
}

std::string hex(std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do out.insert(out.begin(), digits[value & 0xF]);
    while (value >>= 4);
    return out;
}

Failed failed_state(const Error& error, bool work_kept)
{
    const auto* config = error.as<Error::Config>();
    auto keys = keys_needed_for(error);
    auto first = keys.empty() ? std::nullopt : std::optional(keys.front());
    return Failed{error.display(),
                  std::move(first),
                  error.is<Error::SubtitleExists>(),
                  config ? config->setting : std::string(),
                  work_kept,
                  is_transient(error),
                  error.is<Error::Media>(),
                  std::move(keys)};
}

} // namespace

std::vector<std::string> keys_needed_for(const Error& error)
{
    if (const auto* missing = error.as<Error::MissingKey>()) {
        if (missing->all.empty()) return {missing->provider};
        std::vector<std::string> ids;
        for (const auto& service : missing->all) ids.push_back(service.id);
        return ids;
    }
    const auto* api = error.as<Error::Api>();
    if (!api || !is_bad_key(error) || !providers::find(api->service.id)) return {};
    return {api->service.id};
}

struct Engine::Inner
{
    Runtime& runtime;
    EngineOptions options;
    Paths paths;
    std::optional<fs::path> tools_dir;
    EventSink sink;
    // Lock order: either turn, then `mutex`; never a turn while holding
    // `mutex`, and never both turns at once. `mutex` is held only for
    // moments, never across a wait, a file write or a call out to the sink;
    // the turns are held across slow work (a save, a watcher's end).
    mutable std::mutex mutex; // guards `state`
    State state;
    // Changes of the library take turns, each from reading the list to its
    // save, so that two finished jobs cannot both start from the same list.
    std::mutex library_turn;
    // Restarts of the watcher take turns, each to the old watcher's end:
    // a save in this process and the settings file's follower may both
    // restart it for one change.
    std::mutex restart_turn;
    Notify wakeup;

    Inner(Runtime& runtime, EngineOptions options, Paths paths, std::optional<fs::path> tools_dir,
          EventSink sink, Library library)
        : runtime(runtime), options(options), paths(std::move(paths)), tools_dir(std::move(tools_dir)),
          sink(std::move(sink))
    {
        state.library = std::move(library);
    }

    Job* find(std::uint64_t id)
    {
        for (auto& job : state.jobs)
            if (job.id == id) return &job;
        return nullptr;
    }

    void remove(std::uint64_t id)
    {
        std::erase_if(state.jobs, [id](const Job& job) { return job.id == id; });
    }

    void update(std::uint64_t id, JobState job_state)
    {
        std::unique_lock lock(mutex);
        Job* job = find(id);
        if (!job) return;
        job->state = std::move(job_state);
        Job copy = *job;
        lock.unlock();
        sink(JobChanged{std::move(copy)});
    }

    // A job stops here with the first problem the app's readiness shows.
    Result<pipeline::Context> make_context() const
    {
        auto tools = Tools::locate(tools_dir);
        auto config = Config::load(paths);
        auto secrets = Secrets::chosen(paths);
        if (auto problems = preflight::check(tools, config, preflight::keys_of(secrets)); !problems.empty())
            return std::unexpected(preflight::blocker(problems));
        return pipeline::Context{paths, std::move(*tools), std::move(*config), std::move(secrets)};
    }

    struct Turn
    {
        Job job;
        CancelToken token;
    };

    // The first waiting job other than `skip` (ids start at 1), given a fresh
    // token and recorded in `slot`: `running` or `preparing`.
    std::optional<Turn> take_waiting(std::optional<Slot>& slot, std::uint64_t skip = 0)
    {
        std::lock_guard lock(mutex);
        for (const auto& job : state.jobs) {
            if (job.id == skip || !std::holds_alternative<Queued>(job.state)) continue;
            Turn turn{job, CancelToken{}};
            slot = Slot{job.id, turn.token};
            return turn;
        }
        return std::nullopt;
    }

    // How the run half tells the prepare half that its audio is in hand, or
    // that it is over and there is nothing left to overlap with.
    struct Handoff
    {
        Notify signal;
        std::atomic<bool> run_over = false;
    };

    // A copy of the library as it stands; cheap, the list is shared.
    Library library_now() const
    {
        std::lock_guard lock(mutex);
        return state.library;
    }

    // Changes the library and saves it. A change copies the whole list and
    // a save writes it, both too slow to keep `jobs` and `library` waiting:
    // changes take turns on their own lock, and only the finished list is
    // put in place under the state lock, with `also` for the same moment.
    template <class Change, class Also>
    Result<void> change_library(Change change, Also also)
    {
        std::lock_guard turn(library_turn);
        auto library = library_now();
        change(library);
        Library replaced;
        {
            std::lock_guard lock(mutex);
            replaced = std::exchange(state.library, library);
            also();
        }
        // `replaced` may hold the last reference to the old list, which is
        // freed here, unlocked, like everything else about the change.
        return library.save();
    }

    // The subtitle is written by now, so the job has succeeded even when the
    // library cannot be saved: that is told apart, and the entry stays in
    // memory for the next save.
    void succeed(const Job& job, LibraryItem item, std::vector<std::string> notes)
    {
        const auto saved = change_library([&item](Library& library) { library.add(item); },
                                          [&] {
                                              state.running.reset();
                                              remove(job.id);
                                          });
        if (!saved)
            notes.push_back("The subtitles were written, but the library could not be saved to " +
                            path_text(paths.library_file()) + " (" + saved.error().display() +
                            "); the entry is kept and saved with the next change");
        for (auto& note : notes) sink(Note{job.id, std::move(note)});
        sink(JobRemoved{job.id});
        sink(Finished{std::move(item)});
        sink(LibraryChanged{});
    }

    void fail(const Job& job, const Error& error)
    {
        std::unique_lock lock(mutex);
        state.running.reset();
        if (error.is<Error::Cancelled>()) {
            remove(job.id);
            lock.unlock();
            sink(JobRemoved{job.id});
            return;
        }
        // Only a run that got past extracting left audio of its own: a job
        // refused earlier (another process on the same video) kept nothing.
        const auto* current = find(job.id);
        const auto* working = current ? std::get_if<Working>(&current->state) : nullptr;
        const bool extracted = working && working->stage != Stage::Extracting;
        lock.unlock();
        update(job.id, failed_state(error, extracted && work_dir::has_kept_work(paths, job.path)));
    }

    asio::awaitable<void> run(Job job, CancelToken token, Handoff& handoff)
    {
        auto context = co_await blocking([this] { return make_context(); });
        if (!context) {
            fail(job, context.error());
            co_return;
        }
        const auto id = job.id;
        auto progress = [this, id, &handoff](Stage stage, std::optional<double> fraction) {
            if (stage != Stage::Extracting) handoff.signal.notify();
            update(id, Working{stage, fraction});
        };
        // Told as it happens, so a job that seems stuck says why.
        auto on_wait = [this, id](const http::Wait& wait) {
            sink(Note{id, http::waiting_text(wait), wait, true});
        };
        auto outcome =
            co_await pipeline::run(std::move(*context), job.path, job.replace, token, progress, on_wait);
        if (!outcome) {
            fail(job, outcome.error());
            co_return;
        }
        const auto finished_ms = now_millis();
        auto& files = outcome->files; // the main one first, always written
        succeed(job,
                LibraryItem{hex(finished_ms),
                            job.path,
                            files.front(),
                            now_millis() / 1000,
                            outcome->duration_secs,
                            outcome->transcriber,
                            outcome->translator,
                            {files.begin() + 1, files.end()},
                            std::move(outcome->language)},
                std::move(outcome->notes));
    }

    asio::awaitable<void> run_half(Turn turn, Handoff& handoff)
    {
        co_await run(std::move(turn.job), std::move(turn.token), handoff);
        handoff.run_over = true;
        handoff.signal.notify();
    }

    // The next job's audio is extracted once the running job has its own,
    // so the two extractions never compete for the processor. The job
    // prepared is the first one waiting then, or the first added while the
    // run goes on.
    asio::awaitable<void> prepare_half(std::uint64_t running_id, Handoff& handoff)
    {
        using namespace asio::experimental::awaitable_operators;
        co_await handoff.signal.wait();
        for (;;) {
            if (handoff.run_over) co_return;
            if (auto turn = take_waiting(state.preparing, running_id)) {
                co_await prepare(std::move(*turn));
                co_return;
            }
            // Taking the wake-up here loses nothing: the worker looks at
            // the list again before it waits.
            co_await (wakeup.wait() || handoff.signal.wait());
        }
    }

    asio::awaitable<void> prepare(Turn turn)
    {
        auto context = co_await blocking([this] { return make_context(); });
        if (!context) co_return;
        co_await pipeline::prepare(std::move(*context), turn.job.path, turn.job.replace, turn.token);
    }

    asio::awaitable<void> worker()
    {
        using namespace asio::experimental::awaitable_operators;
        for (;;) {
            auto turn = take_waiting(state.running);
            if (!turn) {
                co_await wakeup.wait();
                continue;
            }
            // Both halves run inside this one task, so the next job's
            // extraction overlaps this job's service calls.
            Handoff handoff;
            const auto running_id = turn->job.id;
            co_await (run_half(std::move(*turn), handoff) && prepare_half(running_id, handoff));
            std::lock_guard lock(mutex);
            state.preparing.reset();
        }
    }
};

Engine Engine::start(Paths paths, std::optional<fs::path> tools_dir, Runtime& runtime, EventSink sink,
                     EngineOptions options)
{
    if (options.run_jobs) work_dir::clear_stale_work(paths, stale_work_age);
    auto library = Library::load(paths);
    if (const auto& problem = library.problem()) sink(Note{std::nullopt, *problem});
    auto inner = std::make_shared<Inner>(runtime, options, std::move(paths), std::move(tools_dir),
                                         std::move(sink), std::move(library));
    if (options.run_jobs)
        runtime.spawn(
            [](std::shared_ptr<Inner> inner) -> asio::awaitable<void> { co_await inner->worker(); }(inner));
    Engine engine(inner);
    engine.restart_watching();
    if (options.watch_folders) engine.follow_settings();
    return engine;
}

std::uint64_t Engine::add(const fs::path& video, bool replace, bool from_watch) const
{
    const auto path = resolved(video);
    std::unique_lock lock(inner_->mutex);
    auto& state = inner_->state;
    for (auto& job : state.jobs) {
        if (job.path != path) continue;
        if (!std::holds_alternative<Failed>(job.state)) return job.id;
        job.state = Queued{};
        job.replace = replace;
        Job copy = job;
        lock.unlock();
        inner_->sink(JobChanged{copy});
        inner_->wakeup.notify();
        return copy.id;
    }
    Job job{path, Queued{}, state.next_id++, from_watch, replace};
    state.jobs.push_back(job);
    lock.unlock();
    inner_->sink(JobChanged{job});
    inner_->wakeup.notify();
    return job.id;
}

void Engine::cancel(std::uint64_t id) const
{
    std::unique_lock lock(inner_->mutex);
    auto& state = inner_->state;
    if (state.preparing && state.preparing->id == id) state.preparing->token.cancel();
    if (state.running && state.running->id == id) {
        // The job leaves the list when its run ends with the cancelled error.
        state.running->token.cancel();
        return;
    }
    const auto before = state.jobs.size();
    inner_->remove(id);
    const bool removed = state.jobs.size() < before;
    lock.unlock();
    if (removed) inner_->sink(JobRemoved{id});
}

void Engine::retry(std::uint64_t id, bool replace) const
{
    for (const auto& job : jobs())
        if (job.id == id) {
            add(job.path, replace, false);
            return;
        }
}

Result<void> Engine::forget(std::string_view entry_id) const
{
    auto removed = inner_->change_library([entry_id](Library& library) { library.remove(entry_id); }, [] {});
    if (removed) inner_->sink(LibraryChanged{});
    return removed;
}

std::vector<Job> Engine::jobs() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->state.jobs;
}

Library::Items Engine::library() const
{
    return inner_->library_now().snapshot();
}

Result<Config> Engine::config() const
{
    return Config::load(inner_->paths);
}

Secrets Engine::secrets() const
{
    return Secrets::chosen(inner_->paths);
}

Result<void> Engine::set_config(const Config& config) const
{
    // The watcher reads only the folder list and the file names: any other
    // edit (each keystroke in the settings window) leaves it running rather
    // than waiting for it.
    const auto before = Config::load(inner_->paths);
    const auto saved = config.save(inner_->paths);
    if (!saved) return std::unexpected(saved.error());
    if (*saved) inner_->sink(Note{std::nullopt, **saved});
    if (!before || watched_by(*before) != watched_by(config)) restart_watching();
    return {};
}

void Engine::restart_watching() const
{
    if (!inner_->options.watch_folders) return;
    std::lock_guard turn(inner_->restart_turn);
    std::optional<TaskHandle> fresh;
    Watched watched;
    if (auto config = Config::load(inner_->paths); config && !config->watch.empty()) {
        watched = watched_by(*config);
        // Weak: this state owns the watcher, which must not keep it alive.
        // Subtitles saved in the fallback folder count as well: a backfill
        // does not make them again.
        auto add = [inner = std::weak_ptr(inner_), taken = watched.taken](const fs::path& video) {
            auto alive = inner.lock();
            if (alive && !subtitles::existing(alive->paths, resolved(video), taken))
                Engine(std::move(alive)).add(video, false, true);
        };
        auto tell = [inner = std::weak_ptr(inner_)](std::string message, bool fleeting) {
            if (auto alive = inner.lock())
                alive->sink(Note{std::nullopt, std::move(message), std::nullopt, fleeting});
        };
        fresh =
            watch::spawn(watched.folders, watched.taken, inner_->runtime, std::move(add), std::move(tell));
    }
    std::unique_lock lock(inner_->mutex);
    auto& current = inner_->state.watcher;
    if (current) current->request_stop();
    auto old = std::exchange(current, std::move(fresh));
    inner_->state.watching = std::move(watched);
    lock.unlock();
    // Dropped here, unlocked: its destructor waits for its task, which may
    // itself be waiting for this lock inside `add`.
    old.reset();
}

// Another process (`orvanta-cli folders add`, an editor) may change the
// folder list or the file names while this one watches: the watcher follows
// the file. A file that cannot be read leaves the folders watched as they
// are. Every change is told, so a front end can show the settings in force.
void Engine::follow_settings() const
{
    auto changed = [inner = std::weak_ptr(inner_)] {
        auto alive = inner.lock();
        if (!alive) return;
        alive->sink(SettingsChanged{});
        const auto config = Config::load(alive->paths);
        if (!config) return;
        std::unique_lock lock(alive->mutex);
        const bool same = alive->state.watching == watched_by(*config);
        lock.unlock();
        if (!same) Engine(std::move(alive)).restart_watching();
    };
    auto follower = watch::follow(inner_->paths.config_file(), inner_->runtime, std::move(changed));
    std::lock_guard lock(inner_->mutex);
    inner_->state.settings_follower = std::move(follower);
}

const Paths& Engine::paths() const
{
    return inner_->paths;
}

const std::optional<fs::path>& Engine::tools_dir() const
{
    return inner_->tools_dir;
}

std::uint64_t Engine::now_millis()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

} // namespace orvanta
