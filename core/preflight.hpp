#pragma once

// What stands between the settings and a job that can run, checked the same
// way before every run and whenever the app asks whether it is ready, so a
// job fails with the first problem the app already showed. Also the cache of
// which providers have a key, for callers that must not wait on the keyring.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/media.hpp"
#include "core/secrets.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::preflight {

struct Problem
{
    Error error;

    std::string message() const { return error.display(); }
    // The provider whose key is missing, if that is the problem.
    std::optional<std::string> key_needed() const;
    // The config.toml key whose change fixes it, if one does.
    std::string setting() const;
};

// What the check knows of the keys: whether a provider has one, and why the
// chosen store cannot supply any (a missing key then points at the store).
struct Keys
{
    std::function<bool(std::string_view)> has_key;
    std::optional<Error> store_problem;
};

// Asks `secrets` itself, one provider at a time as the check needs them.
Keys keys_of(const Secrets& secrets);

// Every problem, the most fundamental first: the tools, the settings, then
// each service the settings choose (a translation with a usable fallback
// has none). Each problem is told once.
std::vector<Problem> check(const Result<Tools>& tools, const Result<Config>& config, const Keys& keys);

// Every provider whose key is missing, in the order the problems name them.
std::vector<std::string> keys_needed(const std::vector<Problem>& problems);

// What a job that cannot start fails with: the first problem, naming every
// missing key at once when a missing key is what stops it.
Error blocker(const std::vector<Problem>& problems);

// Which catalogue providers have a key, as `Secrets::get` last told, and the
// store's problem then. Filled by `refresh`; read from any thread.
class KeyCache
{
  public:
    void refresh(const Secrets& secrets);
    bool has_key(std::string_view id) const;
    // Reads only the cache; valid while the cache lives.
    Keys keys() const;

  private:
    std::mutex refresh_turn_;
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> with_key_;
    std::optional<Error> store_problem_;
};

} // namespace orvanta::preflight
