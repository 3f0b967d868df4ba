/*
 * Gives the desktop app and the command line plain records and calls over the engine, so no engine
 * type reaches a front end. `Core::create` builds the runtime, then the engine started on it with
 * a `Forwarder`, then a cache of which providers hold keys. Engine events go through the
 * `Forwarder`, which converts each one into a listener call with `info_of`, `subtitle_of` or a
 * `Notice`. Settings calls read the engine's `Config`, change that copy, and hand it back through
 * `set_config`, so keys a call does not edit keep their values. Engine errors become `CoreError`
 * through `failed`, which names the `Preferences` field behind a config error. The key cache is
 * refreshed after each key change and each key store change.
 */
#include "facade/core.hpp"

#include "core/engine.hpp"
#include "core/formats.hpp"
#include "core/language.hpp"
#include "core/media.hpp"
#include "core/paths.hpp"
#include "core/preflight.hpp"
#include "core/providers.hpp"
#include "core/runtime.hpp"
#include "core/subtitle_files.hpp"
#include "core/terms.hpp"
#include "core/text.hpp"
#include "core/work_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <thread>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The preference that stands for a config.toml key, by its field name.
std::optional<std::string> preference_of(std::string_view key)
{
    // Maps a config.toml key to the `Preferences` field that shows it. Both `base_url` keys map to
    // `custom_url` because the preferences show only one address. A key missing from the table,
    // such as a tuning key, gives nothing; "translate.fallback", for example, gives
    // "fallback_provider".
    static constexpr std::pair<std::string_view, std::string_view> fields[] = {
        {"transcribe.provider", "transcribe_provider"}, {"transcribe.model", "transcribe_model"},
        {"transcribe.base_url", "custom_url"},          {"translate.provider", "translate_provider"},
        {"translate.model", "translate_model"},         {"translate.base_url", "custom_url"},
        {"translate.fallback", "fallback_provider"},    {"keys.store", "key_store"},
    };
    for (const auto& [config_key, field] : fields)
        if (config_key == key) return std::string(field);
    return std::nullopt;
}

// Only a config error carries a setting, turned into a field name by `preference_of`; other errors
// keep only their display text. Returning `std::unexpected` lets callers return it straight from
// any `CoreResult<T>`.
std::unexpected<CoreError> failed(const Error& error)
{
    const auto* config = error.as<Error::Config>();
    return std::unexpected(
        CoreError{error.display(), config ? preference_of(config->setting) : std::nullopt});
}

// Each engine stage has the facade stage of the same name, so a new `Stage` needs a case here.
JobStage stage_of(Stage stage)
{
    switch (stage) {
    case Stage::Extracting:
        return JobStage::Extracting;
    case Stage::Transcribing:
        return JobStage::Transcribing;
    case Stage::Translating:
        return JobStage::Translating;
    case Stage::Saving:
        return JobStage::Saving;
    }
    std::unreachable();
}

// Only `Working` and `Failed` are tested; any other state reads as `Queued`. The failure's setting
// goes through `preference_of` so that front ends see field names, not config keys.
JobStatus status_of(const JobState& state)
{
    if (const auto* working = std::get_if<Working>(&state))
        return {JobStatus::Working{stage_of(working->stage), working->fraction}};
    if (const auto* f = std::get_if<Failed>(&state))
        return {JobStatus::Failed{f->message, f->key_needed, f->already_subtitled, preference_of(f->setting),
                                  f->work_kept, f->transient, f->unreadable_video, f->keys_needed}};
    return {JobStatus::Queued{}};
}

JobInfo info_of(const Job& job)
{
    return {job.id, path_text(job.path), status_of(job.state), job.from_watch};
}

// The name endings that mean a video has subtitles, by the settings in
// force, or the defaults when they cannot be read.
std::vector<std::string> taken_by(const Result<Config>& config)
{
    // A config that cannot be read falls back to the defaults, so work folders can still be listed
    // and cleared.
    const auto settings = config.value_or(Config{});
    return subtitles::taken_suffixes(settings.output, subtitles::languages_of(settings));
}

Subtitle subtitle_of(const LibraryItem& item)
{
    // The main file comes first and the other files follow. Every path passes through
    // `to_valid_utf8`, so records hold valid UTF-8 even for file names that are not.
    std::vector<std::string> files{text::to_valid_utf8(item.srt_path)};
    for (const auto& file : item.other_files) files.push_back(text::to_valid_utf8(file));
    return {item.id,
            text::to_valid_utf8(item.video_path),
            text::to_valid_utf8(item.srt_path),
            std::move(files),
            item.created_at,
            item.duration_secs,
            item.language};
}

// The event sink handed to `Engine::start`. It holds the listener by shared pointer for as long as
// the engine keeps it.
class Forwarder
{
  public:
    explicit Forwarder(std::shared_ptr<CoreListener> listener) : listener_(std::move(listener)) {}

    // A front end's exception must not unwind through the engine, which
    // would lose the job it reports on.
    void operator()(const Event& event) const
    {
        try {
            // Overload resolution picks the `send` overload for the alternative held, so every
            // `Event` alternative needs an overload below or this will not compile.
            std::visit([this](const auto& e) { send(e); }, event);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvanta: a listener call threw (%s); the core goes on\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "orvanta: a listener call threw; the core goes on\n");
        }
    }

  private:
    void send(const JobChanged& e) const { listener_->job_changed(info_of(e.job)); }
    void send(const JobRemoved& e) const { listener_->job_removed(e.id); }
    void send(const Finished& e) const { listener_->finished(subtitle_of(e.item)); }
    void send(const LibraryChanged&) const { listener_->library_changed(); }
    void send(const SettingsChanged&) const { listener_->settings_changed(); }
    void send(const Note& e) const
    {
        // Only a note that tells of a wait carries `waiting`. Its count goes into
        // `Waiting::seconds` as a `double`.
        std::optional<Waiting> waiting;
        if (e.wait) waiting = Waiting{e.wait->seconds.count(), e.wait->reason};
        listener_->notice(Notice{e.job_id, e.message, std::move(waiting), e.fleeting});
    }

    std::shared_ptr<CoreListener> listener_;
};

// The single address shown is transcription's `base_url` unless that is blank, and translation's
// otherwise. With transcription blank and translation set, the translation address is shown.
Preferences preferences_of(const Config& config)
{
    const auto& t = config.transcribe;
    const auto& tr = config.translate;
    return {t.provider,
            t.model,
            t.language,
            tr.provider,
            tr.model,
            tr.target_language,
            tr.fallback,
            t.base_url.empty() ? tr.base_url : t.base_url,
            config.output.keep_original,
            std::string(layout_name(config.output.layout)),
            config.output.formats,
            config.output.language_in_name,
            config.output.bilingual};
}

// Only what the preferences hold changes. The one address shown stands for
// both `base_url` keys; a file that gives them different values keeps both
// until the address itself is edited. A layout that names none, or formats
// that name none, change nothing: writing something else instead would hide
// the mistake.
Result<void> apply(const Preferences& p, Config& config)
{
    // Both checks run before any field is assigned, so a rejected save leaves `config` unchanged.
    const auto layout = layout_named(p.layout);
    if (!layout)
        return std::unexpected(
            Error::config("The layout must be \"readable\" or \"classic\", not \"" + p.layout + "\""));
    // Rejects only when every name is unknown. With {"srt", "txt"} one name of two is unknown and
    // the save goes ahead; an empty list gives 0 == 0 and is rejected.
    if (formats::unknown(p.formats).size() == p.formats.size())
        return std::unexpected(
            Error::config("The formats must name at least one of \"srt\", \"vtt\" and \"ass\""));
    // Compares against what `preferences_of` would show for the file as read. An unchanged address
    // therefore leaves two differing `base_url` values as they are.
    const bool address_edited = p.custom_url != preferences_of(config).custom_url;
    auto& t = config.transcribe;
    auto& tr = config.translate;
    t.provider = p.transcribe_provider;
    t.model = p.transcribe_model;
    t.language = p.language;
    tr.provider = p.translate_provider;
    tr.model = p.translate_model;
    tr.target_language = p.target_language;
    tr.fallback = p.fallback_provider;
    // Once edited, both keys take the same address.
    if (address_edited) t.base_url = tr.base_url = p.custom_url;
    config.output.keep_original = p.keep_original;
    config.output.layout = *layout;
    config.output.formats = p.formats;
    config.output.language_in_name = p.language_in_name;
    config.output.bilingual = p.bilingual;
    return {};
}

// Paths compare component by component, which already ignores doubled
// separators; a trailing one would still count as an empty last component.
fs::path without_trailing_slash(fs::path path)
{
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    // The loop above strips trailing separators: "/videos/" becomes "/videos". A root such as "/"
    // has no relative path and is left as it is.
    return path;
}

std::uint64_t now_secs()
{
    // Integer division truncates: 1999 ms gives 1 s.
    return Engine::now_millis() / 1000;
}

// Folders already listed keep how they are watched and since when; new ones
// watch sub-folders and start now.
std::vector<WatchFolder> merged_folders(const std::vector<WatchFolder>& old,
                                        const std::vector<WatchedFolder>& folders)
{
    std::vector<WatchFolder> merged;
    // Read once, so all folders added in one save share the same `added_at`.
    const auto now = now_secs();
    for (const auto& folder : folders) {
        // The path is kept as the new list spells it. Folders left out of `folders` are dropped,
        // because only that list is walked.
        WatchFolder entry{folder.path, true, folder.include_existing, folder.jav_only, now};
        const auto same = [&](const WatchFolder& w) {
            return without_trailing_slash(w.path) == without_trailing_slash(entry.path);
        };
        // Only `recursive` and `added_at` come from the old entry; `include_existing` and
        // `jav_only` always follow the new list. "/a/" matches an old "/a".
        if (auto it = std::find_if(old.begin(), old.end(), same); it != old.end())
            entry.recursive = it->recursive, entry.added_at = it->added_at;
        merged.push_back(std::move(entry));
    }
    return merged;
}

} // namespace

std::shared_ptr<Core> Core::create(std::optional<std::string> tools_dir,
                                   std::shared_ptr<CoreListener> listener, CoreOptions options)
{
    auto paths = Paths::system();
    // Throws before anything is built, so no thread has started.
    if (!paths) throw CoreStartError(paths.error().display());
    // The constructor is private, which `std::make_shared` cannot reach.
    std::shared_ptr<Core> core(new Core);
    // The runtime must exist first, since `Engine::start` takes it by reference.
    core->runtime_ = std::make_unique<Runtime>();
    std::optional<fs::path> tools;
    if (tools_dir) tools = fs::path(*tools_dir);
    core->engine_ = std::make_unique<Engine>(
        Engine::start(std::move(*paths), std::move(tools), *core->runtime_, Forwarder(std::move(listener)),
                      EngineOptions{options.run_jobs, options.watch_folders}));
    // Which providers have a key is learnt once here, so the quick calls
    // never wait on the keyring.
    core->keys_ = std::make_unique<preflight::KeyCache>();
    core->keys_->refresh(core->engine_->secrets());
    return core;
}

// Stopping the runtime joins its threads, so on one of them it would wait for
// itself for ever.
Core::~Core()
{
    // On any other thread nothing is done here, and the members are destroyed in reverse order of
    // declaration.
    if (!runtime_->owns_this_thread()) return;
    std::fputs("orvanta: the last reference to Core was released on one of the core's own threads "
               "(inside a listener call), where stopping the core would wait for itself; release it on a "
               "thread of your own. It is being stopped on a thread of its own instead.\n",
               stderr);
    // Moving both pointers out leaves the members null, so their own destruction does nothing. The
    // detached thread stops the runtime before releasing the engine, the same order normal
    // destruction uses.
    std::thread([engine = std::move(engine_), runtime = std::move(runtime_)]() mutable {
        runtime.reset();
        engine.reset();
    }).detach();
}

std::uint64_t Core::add(const std::string& video_path, bool replaces)
{
    return engine_->add(video_path, replaces, false);
}

void Core::cancel(std::uint64_t id)
{
    engine_->cancel(id);
}

void Core::retry(std::uint64_t id, bool replace)
{
    engine_->retry(id, replace);
}

CoreResult<void> Core::forget(const std::string& subtitle_id)
{
    // The library save's error reaches the caller through `failed`.
    if (auto forgotten = engine_->forget(subtitle_id); !forgotten) return failed(forgotten.error());
    return {};
}

std::vector<JobInfo> Core::jobs()
{
    std::vector<JobInfo> out;
    for (const auto& job : engine_->jobs()) out.push_back(info_of(job));
    return out;
}

std::vector<Subtitle> Core::subtitles()
{
    const auto items = engine_->library();
    std::vector<Subtitle> out;
    // `library()` gives a shared collection of entry pointers; each entry is copied out.
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(subtitle_of(*item));
    return out;
}

std::vector<ProviderInfo> Core::catalogue()
{
    std::vector<ProviderInfo> out;
    for (const auto& p : providers::catalogue()) {
        // `has_key` is always false here. A service transcribes or translates exactly when it has
        // a default model for it, and a missing model shows as "".
        out.push_back({std::string(p.id), std::string(p.name), p.needs_key, false, std::string(p.key_url),
                       std::string(p.signup_url), p.transcribe_model.has_value(),
                       p.translate_model.has_value(), std::string(p.transcribe_model.value_or("")),
                       std::string(p.translate_model.value_or("")), env_var(p.id)});
    }
    return out;
}

std::vector<ProviderInfo> Core::providers()
{
    auto out = catalogue();
    // Only the cache is read, never the store.
    for (auto& provider : out) provider.has_key = keys_->has_key(provider.id);
    return out;
}

Readiness Core::readiness()
{
    // The config result is passed even when it failed to read, so `check` can report that failure
    // as a problem.
    const auto found =
        preflight::check(Tools::locate(engine_->tools_dir()), engine_->config(), keys_->keys());
    // When ready the message is empty and no key is needed.
    if (found.empty()) return Readiness{true, std::nullopt, "", {}};
    Readiness readiness{false, std::nullopt, found.front().message(), {}};
    for (const auto& problem : found) {
        readiness.problems.push_back(
            {problem.message(), problem.key_needed(), preference_of(problem.setting())});
        // The first problem that names a key wins, even if it is not the first problem. With
        // [missing tool, missing key for X], `message` is the tool's and `key_needed` is X.
        if (!readiness.key_needed) readiness.key_needed = problem.key_needed();
    }
    readiness.keys_needed = preflight::keys_needed(found);
    return readiness;
}

CoreResult<Preferences> Core::settings()
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    return preferences_of(*config);
}

CoreResult<void> Core::save_settings(const Preferences& settings)
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    // `apply` edits only the fields that `Preferences` holds; tuning, key store and watched
    // folders go back as read.
    if (auto applied = apply(settings, *config); !applied) return failed(applied.error());
    if (auto saved = engine_->set_config(*config); !saved) return failed(saved.error());
    return {};
}

// The cache is refreshed even after a failure, which may have come from a
// store that changed since it was last asked.
CoreResult<void> Core::set_key(const std::string& provider, const std::string& key)
{
    const auto secrets = engine_->secrets();
    // A key that is blank after trimming removes the stored one, so "  " removes it. Any other key
    // is stored untrimmed.
    auto changed = text::trim(key).empty() ? secrets.remove(provider) : secrets.set(provider, key);
    keys_->refresh(secrets);
    if (!changed) return failed(changed.error());
    return {};
}

CoreResult<bool> Core::remove_key(const std::string& provider)
{
    const auto secrets = engine_->secrets();
    // Read before removing, since afterwards the store would no longer hold it.
    const bool held = secrets.stored(provider);
    // `set_key` already returns a `CoreError`, so it is passed on unchanged.
    if (auto removed = set_key(provider, ""); !removed) return std::unexpected(removed.error());
    return held;
}

KeyStore Core::key_store()
{
    const auto secrets = engine_->secrets();
    // A store problem is reported first and never offers the file as a way out. Otherwise
    // `file_would_help` is set exactly when the keyring reports a problem.
    if (auto problem = secrets.store_problem()) return {secrets.file_mode(), problem->display(), false};
    auto problem = secrets.keyring_problem();
    return {secrets.file_mode(), problem ? problem->display() : std::string(), problem.has_value()};
}

CoreResult<std::string> Core::key_store_setting()
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    return config->keys.store;
}

CoreResult<void> Core::save_key_store(const std::string& store)
{
    // Checked before reading the file, so an invalid name never touches config.toml. The error
    // names `key_store` as the setting.
    if (store != "keyring" && store != "file")
        return std::unexpected(
            CoreError{"The key store is \"keyring\" or \"file\", not \"" + store + "\"", "key_store"});
    auto config = engine_->config();
    if (!config) return failed(config.error());
    config->keys.store = store;
    if (auto saved = engine_->set_config(*config); !saved) return failed(saved.error());
    // Keys of the store just chosen may differ from the last one's.
    keys_->refresh(engine_->secrets());
    return {};
}

std::vector<std::string> Core::unused_file_keys()
{
    return engine_->secrets().unused_file_keys();
}

CoreResult<Tuning> Core::tuning()
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    // Only these two values; `Preferences` never carries them.
    return Tuning{config->translate.concurrency, config->translate.reasoning_effort};
}

CoreResult<void> Core::save_tuning(const Tuning& tuning)
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    config->translate.concurrency = tuning.concurrency;
    config->translate.reasoning_effort = tuning.reasoning_effort;
    if (auto saved = engine_->set_config(*config); !saved) return failed(saved.error());
    return {};
}

bool Core::has_settings_file()
{
    std::error_code error;
    // With the `error_code` overload, a failed check reads as false instead of throwing.
    return fs::exists(engine_->paths().config_file(), error);
}

std::vector<std::string> Core::settings_warnings()
{
    const auto unknown = Config::unknown_keys(engine_->paths());
    std::vector<std::string> warnings;
    // When the unknown keys cannot be read, the format warnings are skipped too and the list is
    // empty.
    if (!unknown) return warnings;
    for (const auto& key : *unknown) warnings.push_back("config.toml: unknown key \"" + key + "\"");
    // Format warnings need the config itself to read; unknown names are reported once each as
    // `formats::unknown` gives them.
    if (const auto config = engine_->config())
        for (const auto& name : formats::unknown(config->output.formats))
            warnings.push_back("config.toml: output.formats names no format \"" + name +
                               "\" (srt, vtt and ass are known); it is skipped");
    return warnings;
}

TermListing Core::terms()
{
    const auto& paths = engine_->paths();
    // Defaults stand in for an unreadable file, so `terms` never fails.
    const auto config = engine_->config().value_or(Config{});
    const auto global = terms::in_force(paths, config);
    // The global file counts as existing when any of its files was read; an unknown pair shows as
    // "".
    TermListing listing{terms::language_pair(config).value_or(""),
                        {path_text(paths.terms_file()), !global.files.empty(), global.terms.size()},
                        {},
                        {},
                        global.problems};
    for (const auto& term : global.terms) listing.terms.push_back({term.source, term.translation});
    for (const auto& folder : terms::watched_folder_lists(config)) {
        // Each listed folder is shown by the first of its files, marked as existing. Its problems
        // follow the global ones.
        listing.folder_files.push_back({path_text(folder.files.front().file), true, folder.terms.size()});
        std::ranges::copy(folder.problems, std::back_inserter(listing.problems));
    }
    return listing;
}

CoreResult<std::string> Core::create_terms_file()
{
    const auto& paths = engine_->paths();
    if (auto created = terms::create_global_file(paths); !created) return failed(created.error());
    return path_text(paths.terms_file());
}

std::vector<WatchedFolder> Core::watched_folders()
{
    auto config = engine_->config();
    // A read failure gives an empty list here, while `set_watched_folders` reports it as an error.
    if (!config) return {};
    std::vector<WatchedFolder> out;
    for (const auto& folder : config->watch)
        out.push_back({path_text(folder.path), folder.backfill, folder.jav_only});
    return out;
}

CoreResult<void> Core::set_watched_folders(const std::vector<WatchedFolder>& folders)
{
    auto config = engine_->config();
    if (!config) return failed(config.error());
    // The old list is needed to keep how existing folders are watched and since when; see
    // `merged_folders`.
    config->watch = merged_folders(config->watch, folders);
    if (auto saved = engine_->set_config(*config); !saved) return failed(saved.error());
    return {};
}

// The facade's states are the core's, in the same order.
static_assert(int(WorkFolder::State::Resumable) == int(work_dir::KeptFor::Resuming) &&
              int(WorkFolder::State::Subtitled) == int(work_dir::KeptFor::Subtitled) &&
              int(WorkFolder::State::VideoChanged) == int(work_dir::KeptFor::VideoChanged) &&
              int(WorkFolder::State::VideoGone) == int(work_dir::KeptFor::VideoGone) &&
              int(WorkFolder::State::Unknown) == int(work_dir::KeptFor::Unknown));

std::vector<WorkFolder> Core::work_folders()
{
    std::vector<WorkFolder> out;
    // The name endings from `taken_by` decide which kept folders belong to videos that are already
    // subtitled.
    for (const auto& work : work_dir::list_kept_work(engine_->paths(), taken_by(engine_->config())))
        out.push_back({path_text(work.dir), path_text(work.video), work.bytes,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(work.modified_secs, 0)),
                       static_cast<WorkFolder::State>(work.kept_for)});
    return out;
}

WorkCleared Core::clear_work_folders(bool all)
{
    // The same name endings as `work_folders`, so both classify folders alike.
    const auto cleared = work_dir::clear_kept_work(engine_->paths(), taken_by(engine_->config()), all);
    return {cleared.removed, cleared.bytes, cleared.busy};
}

bool Core::is_video(const std::string& path)
{
    // Qualified because an unqualified `is_video` inside this member would find `Core::is_video`
    // itself.
    return orvanta::is_video(fs::path(path));
}

std::vector<std::string> Core::video_extensions()
{
    const auto extensions = orvanta::video_extensions();
    // The extensions are copied into owned strings.
    return {extensions.begin(), extensions.end()};
}

std::vector<std::string> Core::subtitle_formats()
{
    const auto names = formats::known_names();
    return {names.begin(), names.end()};
}

Preferences Core::default_preferences()
{
    // A default `Config` holds exactly what a file without settings gives.
    return preferences_of(Config{});
}

Preferences Core::as_read_back(const Preferences& settings)
{
    Config config;
    // A layout or formats naming none cannot be saved at all: nothing reads back.
    if (!apply(settings, config)) return settings;
    // Every field that `Preferences` holds was overwritten by `apply`, so only
    // `with_blanks_filled` can make the result differ from `settings`.
    return preferences_of(Config::with_blanks_filled(std::move(config)));
}

std::vector<std::string> Core::subtitle_names(const Preferences& settings, const std::string& video)
{
    Config config;
    config.transcribe.language = settings.language;
    config.translate.provider = settings.translate_provider;
    config.translate.target_language = settings.target_language;
    // Only the languages and translate provider are set before the fill, so that blanks among them
    // take their defaults.
    config = Config::with_blanks_filled(std::move(config));
    // The output fields are set after the fill, so they reach the plan exactly as given, empty
    // formats included.
    config.output.formats = settings.formats;
    config.output.keep_original = settings.keep_original;
    config.output.language_in_name = settings.language_in_name;
    config.output.bilingual = settings.bilingual;
    std::vector<std::string> names;
    for (const auto& target : subtitles::plan(config.output, subtitles::languages_of(config)))
        names.push_back(path_text(subtitles::beside(video, target.suffix)));
    return names;
}

bool Core::is_language_code(const std::string& code)
{
    return language::is_code(code);
}

std::optional<std::string> Core::language_code(const std::string& code_or_name)
{
    // The code is copied out into an owned string.
    if (const auto code = language::code_of(code_or_name)) return std::string(*code);
    return std::nullopt;
}

std::vector<Language> Core::languages()
{
    std::vector<Language> languages;
    // Each known code and English name becomes a `Language` record, in the order `named` gives
    // them.
    for (const auto& [code, name] : language::named())
        languages.push_back({std::string(code), std::string(name)});
    return languages;
}

} // namespace orvanta
