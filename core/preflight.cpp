#include "core/preflight.hpp"

#include "core/providers.hpp"
#include "core/text.hpp"
#include "core/translate/translator.hpp"

#include <algorithm>

namespace orvanta::preflight {

namespace {

using Problems = std::vector<Problem>;

// A service that cannot be used, or nothing. A missing key is blamed on an
// unusable key store when there is one, since storing a key cannot
// help then.
Problems service(std::string_view id, std::string_view model, std::string_view base_url, Role role,
                 const Keys& keys)
{
    auto settled = providers::settle(id, model, base_url, role);
    if (!settled) return {{settled.error()}};
    const auto& provider = *settled->provider;
    if (!provider.needs_key || keys.has_key(provider.id)) return {};
    if (keys.store_problem) return {{*keys.store_problem}};
    return {{Error::missing_key(std::string(provider.id))}};
}

// The fallback has no model setting of its own: what its service refuses is
// fixed by choosing another fallback, but for the address the two share.
Problems as_fallback(Problems problems)
{
    for (auto& problem : problems) {
        const auto setting = problem.setting();
        if (setting == "translate.provider" || setting == "translate.model")
            problem.error = Error::config(problem.message(), "translate.fallback");
    }
    return problems;
}

// As the translator is built: a fallback that works stands in for a primary
// that does not, and a primary that works needs no fallback.
Problems translation(const TranslateConfig& config, const Keys& keys)
{
    auto problems = service(config.provider, config.model, config.base_url, Role::Translation, keys);
    if (problems.empty() || text::trim(config.fallback).empty() || config.fallback == config.provider)
        return problems;
    auto fallback = as_fallback(service(config.fallback, "", config.base_url, Role::Translation, keys));
    if (fallback.empty()) return {};
    problems.insert(problems.end(), fallback.begin(), fallback.end());
    return problems;
}

void add(Problems& problems, Problems more)
{
    for (auto& problem : more) {
        const auto same = [&](const Problem& p) { return p.message() == problem.message(); };
        if (std::ranges::none_of(problems, same)) problems.push_back(std::move(problem));
    }
}

} // namespace

std::optional<std::string> Problem::key_needed() const
{
    if (const auto* missing = error.as<Error::MissingKey>()) return missing->provider;
    return std::nullopt;
}

std::string Problem::setting() const
{
    const auto* config = error.as<Error::Config>();
    return config ? config->setting : std::string();
}

Keys keys_of(const Secrets& secrets)
{
    return {[&secrets](std::string_view id) { return secrets.get(id).has_value(); }, secrets.store_problem()};
}

std::vector<Problem> check(const Result<Tools>& tools, const Result<Config>& config, const Keys& keys)
{
    Problems problems;
    if (!tools) problems.push_back({tools.error()});
    if (!config) {
        problems.push_back({config.error()});
        return problems;
    }
    const auto& transcribe = config->transcribe;
    add(problems,
        service(transcribe.provider, transcribe.model, transcribe.base_url, Role::Transcription, keys));
    if (config->translate.provider == "none") return problems;
    add(problems, translation(config->translate, keys));
    if (auto prompt = translate::system_prompt(config->translate, transcribe.language); !prompt)
        add(problems, {{prompt.error()}});
    return problems;
}

std::vector<std::string> keys_needed(const std::vector<Problem>& problems)
{
    std::vector<std::string> ids;
    for (const auto& problem : problems)
        if (auto id = problem.key_needed()) ids.push_back(std::move(*id));
    return ids;
}

Error blocker(const std::vector<Problem>& problems)
{
    const auto& first = problems.front().error;
    const auto ids = keys_needed(problems);
    if (!first.is<Error::MissingKey>() || ids.size() < 2) return first;
    std::vector<Service> services;
    for (const auto& id : ids) {
        const auto* provider = providers::find(id);
        services.push_back({id, provider ? std::string(provider->name) : id});
    }
    return Error::missing_keys(std::move(services));
}

void KeyCache::refresh(const Secrets& secrets)
{
    // Refreshes take turns, so an older answer never replaces a newer one;
    // the keyring is asked outside the readers' lock, so they never wait on it.
    std::lock_guard turn(refresh_turn_);
    std::set<std::string, std::less<>> with_key;
    for (const auto& provider : providers::catalogue())
        if (secrets.get(provider.id)) with_key.emplace(provider.id);
    auto store_problem = secrets.store_problem();
    std::lock_guard lock(mutex_);
    with_key_ = std::move(with_key);
    store_problem_ = std::move(store_problem);
}

bool KeyCache::has_key(std::string_view id) const
{
    std::lock_guard lock(mutex_);
    return with_key_.contains(id);
}

Keys KeyCache::keys() const
{
    std::lock_guard lock(mutex_);
    return {[this](std::string_view id) { return has_key(id); }, store_problem_};
}

} // namespace orvanta::preflight
