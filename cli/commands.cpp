#include "commands.hpp"

#include "listing.hpp"
#include "preferences.hpp"
#include "render.hpp"
#include "terminal.hpp"

#include "facade/core.hpp"
#include "rules/texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

namespace orvanta::cli {

namespace fs = std::filesystem;

namespace {

// These commands run no jobs, so of what the core reports only its own
// notices matter to them (a library set aside as it started).
class Deaf final : public CoreListener
{
  public:
    void job_changed(const JobInfo&) override {}
    void job_removed(std::uint64_t) override {}
    void finished(const Subtitle&) override {}
    void library_changed() override {}
    void notice(const Notice& notice) override
    {
        if (!notice.job_id) std::cerr << notice_line(notice) << '\n';
    }
};

std::shared_ptr<Core> open_core()
{
    // Quick commands: no jobs run, no folder is walked.
    return Core::create(std::nullopt, std::make_shared<Deaf>(), CoreOptions{false, false});
}

int fail(const std::string& message, int status = exit_failed)
{
    std::cerr << printable(message) << '\n';
    return status;
}

const ProviderInfo* entry_of(const std::vector<ProviderInfo>& catalogue, const std::string& id)
{
    const auto it = std::ranges::find(catalogue, id, &ProviderInfo::id);
    return it == catalogue.end() ? nullptr : &*it;
}

// The catalogue entry for an id the user typed, or a usage error naming
// the ids there are.
const ProviderInfo* find_provider(const std::vector<ProviderInfo>& catalogue, const std::string& id)
{
    std::vector<std::string> ids;
    for (const auto& p : catalogue) ids.push_back(p.id);
    const auto typed = typed_id(id, ids);
    if (typed) return entry_of(catalogue, *typed);
    std::cerr << "Unknown provider \"" << printable(id) << "\"." << typed.error()
              << " Providers: " << rules::listed(ids, ", ") << '\n';
    return nullptr;
}

// A folder as the user typed it, made absolute (the watcher does not know
// where the user stood) and without "." or ".." steps or a trailing slash.
fs::path folder_path(const std::string& text)
{
    auto path = fs::absolute(fs::path(text)).lexically_normal();
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool same_folder(const std::string& a, const fs::path& b)
{
    return folder_path(a) == b;
}

int save_folders(Core& core, const std::vector<WatchedFolder>& folders)
{
    if (auto saved = core.set_watched_folders(folders); !saved) return fail(saved.error().message);
    return 0;
}

// What config.toml holds that nothing reads: a typo to fix, not a failure.
void warn_about_settings(Core& core)
{
    for (const auto& warning : core.settings_warnings()) std::cerr << "Warning: " << warning << '\n';
}

// The one step that lets keys be kept when the keyring cannot keep them.
constexpr std::string_view file_store_command = "orvanta-cli settings set key_store file";

// When the keyring cannot keep keys (no keyring service, as over SSH or in a
// container; no default collection, as on a fresh desktop), the two ways a
// key still reaches the core.
std::string without_a_store(const ProviderInfo& provider)
{
    return "keep keys in a file instead: " + key_set_command(provider.id, true) +
           "; or give the key in the environment: export " + provider.key_variable + "=…";
}

// Key commands stop before asking for anything when keys cannot be kept.
std::optional<std::string> store_refusal(Core& core, const ProviderInfo& provider)
{
    const auto store = core.key_store();
    if (store.problem.empty()) return std::nullopt;
    if (!store.file_would_help) return "No key can be kept here: " + store.problem;
    return store.problem + "; keep keys in a file instead with: " + std::string(file_store_command) +
           ", then run orvanta-cli key set " + provider.id + " again.";
}

// A keyring that refused the key: the same advice as when it is known in
// advance that it cannot keep one.
std::string set_failure(const CoreError& error, const ProviderInfo& provider)
{
    if (error.setting != "key_store") return error.message;
    return error.message + "; keep keys in a file instead with: " + std::string(file_store_command) +
           ", then run orvanta-cli key set " + provider.id + " again.";
}

// The command that fixes a problem, when one does.
std::optional<std::string> fix_for(const Problem& problem, bool keys_to_file)
{
    if (problem.key_needed) return key_set_command(*problem.key_needed, keys_to_file);
    if (problem.setting) return setting_command(*problem.setting);
    return std::nullopt;
}

// `keyring_problem`: why the keyring cannot keep keys here, when it cannot.
void check_text(const Readiness& readiness, const std::vector<ProviderInfo>& catalogue,
                const std::optional<std::string>& keyring_problem)
{
    if (readiness.ready) {
        std::cout << "Ready.\n";
        return;
    }
    // Each problem as the first one has always been printed, so a script
    // reading the first lines sees what it did.
    for (const auto& problem : readiness.problems) {
        std::cout << "Not ready: " << printable(problem.message) << '\n';
        if (problem.key_needed && !keyring_problem)
            std::cout << "Key needed: " << *problem.key_needed << " (store one with: orvanta-cli key set "
                      << *problem.key_needed << ")\n";
        else if (const auto* entry = problem.key_needed ? entry_of(catalogue, *problem.key_needed) : nullptr)
            std::cout << "Key needed: " << entry->id << " (" << printable(*keyring_problem) << "; "
                      << without_a_store(*entry) << ")\n";
        else if (problem.setting)
            std::cout << "Fix: " << setting_command(*problem.setting) << '\n';
    }
}

// On an account that never set anything: the commands that get a first
// subtitle from here. A second key missing is the translation's, which
// can be turned off rather than paid for.
std::vector<std::string> first_steps(const Readiness& readiness)
{
    std::vector<std::string> steps;
    const auto& keys = readiness.keys_needed;
    if (!keys.empty()) steps.push_back("orvanta-cli key set " + keys.front());
    if (keys.size() > 1)
        steps.push_back(
            "orvanta-cli settings set translate_provider none (or translate: orvanta-cli key set " + keys[1] +
            ")");
    steps.push_back("orvanta-cli subtitle VIDEO");
    return steps;
}

// "language: ja → de" for each field that changed.
std::string changes_text(const std::vector<std::pair<std::string_view, std::string>>& before,
                         const std::vector<std::pair<std::string_view, std::string>>& after)
{
    const auto shown = [](const std::string& value) { return value.empty() ? std::string("\"\"") : value; };
    std::string out;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (before[i].second != after[i].second)
            out += std::string(after[i].first) + ": " + shown(before[i].second) + " → " +
                   shown(after[i].second) + '\n';
    return out.empty() ? "Nothing changed.\n" : out;
}

std::string check_json(const Readiness& readiness, const std::vector<std::string>& warnings,
                       bool keys_to_file, const std::vector<std::string>& steps)
{
    using Json = nlohmann::ordered_json;
    Json problems = Json::array();
    for (const auto& problem : readiness.problems) {
        const auto fix = fix_for(problem, keys_to_file);
        problems.push_back({{"message", problem.message},
                            {"key_needed", problem.key_needed ? Json(*problem.key_needed) : Json(nullptr)},
                            {"fix", fix ? Json(*fix) : Json(nullptr)}});
    }
    const Json object{
        {"ready", readiness.ready}, {"problems", problems}, {"warnings", warnings}, {"first_steps", steps}};
    return object.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

} // namespace

// Keys kept where the chosen store does not look: most likely stored before
// the store was changed, or by hand.
std::optional<std::string> unused_keys_warning(Core& core)
{
    const auto ids = core.unused_file_keys();
    if (ids.empty()) return std::nullopt;
    return "credentials.toml holds keys for " + rules::listed(ids) +
           " but keys are kept in the keyring; to use them: " + std::string(file_store_command);
}

int check(bool json)
{
    auto core = open_core();
    const auto readiness = core->readiness();
    // A term file's problems cost only its terms: a warning, never a block.
    auto warnings = core->settings_warnings();
    std::ranges::copy(core->terms().problems, std::back_inserter(warnings));
    if (auto unused = unused_keys_warning(*core)) warnings.push_back(std::move(*unused));
    // The keyring is asked only when a key would have to go into it.
    std::optional<std::string> keyring_problem;
    if (readiness.key_needed)
        if (auto store = core->key_store(); store.file_would_help) keyring_problem = store.problem;
    // Told only where they are the whole way: nothing but keys that can be
    // stored stands between a fresh account and its first subtitle.
    const bool only_keys =
        !readiness.ready && !keyring_problem && readiness.keys_needed.size() == readiness.problems.size();
    const auto steps =
        only_keys && !core->has_settings_file() ? first_steps(readiness) : std::vector<std::string>{};
    if (json) {
        std::cout << check_json(readiness, warnings, keyring_problem.has_value(), steps);
    } else {
        for (const auto& warning : warnings) std::cerr << "Warning: " << warning << '\n';
        check_text(readiness, core->providers(), keyring_problem);
        if (!steps.empty()) std::cout << "\nFirst subtitle:\n";
        for (const auto& step : steps) std::cout << "  " << step << '\n';
    }
    return readiness.ready ? 0 : exit_failed;
}

int providers(bool json)
{
    const auto list = open_core()->providers();
    std::cout << (json ? providers_json(list) : providers_table(list));
    return 0;
}

// Every setting `settings` shows, or the message saying why it cannot.
std::expected<Settings, std::string> load_settings(Core& core)
{
    const auto preferences = core.settings();
    if (!preferences) return std::unexpected(preferences.error().message);
    const auto tuning = core.tuning();
    if (!tuning) return std::unexpected(tuning.error().message);
    const auto store = core.key_store_setting();
    if (!store) return std::unexpected(store.error().message);
    return Settings{*preferences, *tuning, *store};
}

int settings(bool json)
{
    auto core = open_core();
    warn_about_settings(*core);
    const auto settings = load_settings(*core);
    if (!settings) return fail(settings.error());
    std::cout << (json ? settings_json(*settings) : settings_table(*settings));
    return 0;
}

int settings_set(const std::string& field, const std::string& value)
{
    auto core = open_core();
    warn_about_settings(*core);
    const auto before = load_settings(*core);
    if (!before) return fail(before.error());
    auto settings = *before;
    if (auto set = set_setting(settings, field, value, core->providers()); !set)
        return fail(set.error(), exit_usage);
    // Each part is saved only when it changed, and writes only its own keys.
    if (settings.preferences != before->preferences)
        if (auto saved = core->save_settings(settings.preferences); !saved)
            return fail(saved.error().message);
    if (settings.tuning != before->tuning)
        if (auto saved = core->save_tuning(settings.tuning); !saved) return fail(saved.error().message);
    if (settings.key_store != before->key_store)
        if (auto saved = core->save_key_store(settings.key_store); !saved) return fail(saved.error().message);
    std::cout << changes_text(setting_fields(*before), setting_fields(settings));
    return 0;
}

int key_set(const std::string& provider)
{
    auto core = open_core();
    const auto catalogue = core->providers();
    const auto* entry = find_provider(catalogue, provider);
    if (!entry) return exit_usage;
    if (const auto refusal = store_refusal(*core, *entry)) return fail(*refusal);
    const auto key = terminal::read_secret("API key for " + entry->name + ": ");
    // An empty key would remove the stored one; removing is `key remove`.
    if (!key || key->find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("No key was given; nothing was stored.");
    if (auto stored = core->set_key(entry->id, *key); !stored)
        return fail(set_failure(stored.error(), *entry));
    std::cout << "Stored the " << entry->name << " API key.\n";
    return 0;
}

int key_remove(const std::string& provider)
{
    auto core = open_core();
    const auto catalogue = core->providers();
    const auto* entry = find_provider(catalogue, provider);
    if (!entry) return exit_usage;
    if (const auto refusal = store_refusal(*core, *entry)) return fail(*refusal);
    const auto removed = core->remove_key(entry->id);
    if (!removed) return fail(removed.error().message);
    // The store holds none now, so a key still known comes from the environment.
    const auto after = core->providers();
    const bool from_environment = entry_of(after, entry->id)->has_key;
    const auto& variable = entry->key_variable;
    if (*removed && from_environment)
        std::cout << "Removed the " << entry->name << " API key, but " << variable
                  << " still gives one; unset it to stop using it.\n";
    else if (*removed)
        std::cout << "Removed the " << entry->name << " API key.\n";
    else if (from_environment)
        std::cout << "No " << entry->name << " API key was stored; the one in use comes from " << variable
                  << " (unset it to stop using it).\n";
    else
        std::cout << "No " << entry->name << " API key was stored; nothing was removed.\n";
    return 0;
}

int library(bool json)
{
    const auto subtitles = open_core()->subtitles();
    std::cout << (json ? library_json(subtitles) : library_table(subtitles));
    return 0;
}

int library_forget(const std::string& id)
{
    auto core = open_core();
    const auto subtitles = core->subtitles();
    const auto it = std::ranges::find(subtitles, id, &Subtitle::id);
    if (it == subtitles.end()) return fail("No subtitle in the library has the id \"" + id + "\".");
    if (auto forgotten = core->forget(id); !forgotten) return fail(forgotten.error().message);
    std::cout << "Removed " << printable(it->srt_path) << " from the library; the file stays on disk.\n";
    return 0;
}

int terms(bool json)
{
    const auto listing = open_core()->terms();
    std::cout << (json ? terms_json(listing) : terms_text(listing));
    return 0;
}

int folders(bool json)
{
    auto core = open_core();
    // An unreadable settings file lists as no folders; say so instead.
    if (auto settings = core->settings(); !settings) return fail(settings.error().message);
    const auto list = core->watched_folders();
    std::cout << (json ? folders_json(list) : folders_table(list));
    return 0;
}

int folders_add(const std::string& path, bool include_existing, bool product_codes_only)
{
    const auto folder = folder_path(path);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return fail(folder.string() + " is not a folder.");
    auto core = open_core();
    auto list = core->watched_folders();
    const WatchedFolder entry{folder.string(), include_existing, product_codes_only};
    const auto same = [&](const WatchedFolder& f) { return same_folder(f.path, folder); };
    const auto it = std::ranges::find_if(list, same);
    const bool known = it != list.end();
    const bool changed =
        known && (it->include_existing != include_existing || it->jav_only != product_codes_only);
    if (known)
        *it = entry;
    else
        list.push_back(entry);
    if (const int status = save_folders(*core, list); status != 0) return status;
    // Nothing watches until a watcher runs, so the line says when it will.
    if (changed)
        std::cout << "Changed how " << printable(folder.string()) << " is watched\n";
    else if (known)
        std::cout << printable(folder.string()) << " is already watched\n";
    else
        std::cout << "Added " << printable(folder.string())
                  << " (watched while Orvanta or `orvanta-cli watch` runs)\n";
    return 0;
}

int folders_remove(const std::string& path)
{
    const auto folder = folder_path(path);
    auto core = open_core();
    auto list = core->watched_folders();
    const auto removed =
        std::erase_if(list, [&](const WatchedFolder& f) { return same_folder(f.path, folder); });
    if (removed == 0) {
        if (auto settings = core->settings(); !settings) return fail(settings.error().message);
        return fail(folder.string() + " is not a watched folder.");
    }
    if (const int status = save_folders(*core, list); status != 0) return status;
    std::cout << "No longer watching " << printable(folder.string()) << '\n';
    return 0;
}

int cache(bool json)
{
    const auto folders = open_core()->work_folders();
    std::cout << (json ? cache_json(folders) : cache_table(folders));
    return 0;
}

int cache_clear(bool all)
{
    auto core = open_core();
    const auto kept = core->work_folders();
    const auto cleared = core->clear_work_folders(all);
    std::cout << "Removed " << cleared.removed << (cleared.removed == 1 ? " work folder" : " work folders")
              << " (" << rules::size_text(cleared.bytes) << ").\n";
    if (cleared.busy > 0) std::cout << "Skipped " << cleared.busy << " that a running job is using.\n";
    if (all) return 0;
    std::uint64_t resumable_bytes = 0;
    std::size_t resumable = 0;
    for (const auto& folder : kept)
        if (folder.state == WorkFolder::State::Resumable) {
            ++resumable;
            resumable_bytes += folder.bytes;
        }
    if (resumable > 0)
        std::cout << "Kept " << resumable << " (" << rules::size_text(resumable_bytes)
                  << ") that the next run of their videos continues from; `orvanta-cli cache clear --all` "
                     "removes those too.\n";
    return 0;
}

} // namespace orvanta::cli
