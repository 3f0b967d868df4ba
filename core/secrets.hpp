#pragma once

// The API-key store: one key per provider id. A key comes from the
// provider's environment variable when that is set, otherwise from the store
// chosen: the desktop keyring (Secret Service) or credentials.toml. The
// setting `keys.store` of config.toml chooses ("keyring", the default, or
// "file"), so every program and every later shell finds the same keys;
// ORVANTA_SECRET_STORE overrides it for one run. A name that is neither
// selects no store at all: its keys are missing and changes fail, rather
// than quietly going to a store the user did not ask for.
//
// A `Secrets` is cheap: make a fresh one for each use, so a change of the
// setting, the environment switch or the file applies to the next use.
// Every call may run on any thread at the same time as the others.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Provider id to key, sorted by id as the credentials file is written.
using Credentials = std::map<std::string, std::string, std::less<>>;

// "ORVANTA_CUSTOM_API_KEY" for "custom", else the id in ASCII upper case
// followed by "_API_KEY".
std::string env_var(std::string_view id);

class Secrets
{
  public:
    Secrets(std::filesystem::path credentials, bool file_mode)
        : credentials_(std::move(credentials)), file_mode_(file_mode)
    {
    }

    // Reads ORVANTA_SECRET_STORE once, and config.toml when that is unset
    // or empty: exactly "file" selects the file, "keyring" the keyring.
    // A config.toml that cannot be loaded selects no store.
    static Secrets chosen(const Paths& paths);

    bool file_mode() const { return file_mode_; }
    const std::filesystem::path& credentials_path() const { return credentials_; }

    // The trimmed key, or nothing. Every failure of a store reads as no key.
    std::optional<std::string> get(std::string_view id) const;
    // Whether the store itself, leaving the environment aside, holds a key.
    bool stored(std::string_view id) const;
    // Stores the trimmed key; one that still holds a control character (a
    // line break) is refused, naming the provider only. Neither call
    // touches the environment.
    Result<void> set(std::string_view id, std::string_view key) const;
    Result<void> remove(std::string_view id) const;
    // The key, or the missing-key error naming the id.
    Result<std::string> require(std::string_view id) const;

    // The credentials file as a map; missing, unreadable or malformed reads
    // as empty.
    Credentials read_file() const;
    // Replaces the credentials file with `keys`, readable by the owner only.
    Result<void> write_file(const Credentials& keys) const;

    // Why the keys cannot come from the chosen store although they should:
    // a setting or ORVANTA_SECRET_STORE that names no store, a config.toml
    // that cannot be loaded, or in file mode a file that exists but cannot
    // be read or parsed. `get` reads such a store as holding no key; this
    // tells the user why. The keyring is not asked.
    std::optional<Error> store_problem() const;
    // Why keys cannot be kept in the keyring of this session, when it is the
    // chosen store: no Secret Service runs (a headless machine), it has no
    // default collection to keep them in (a fresh or minimal desktop, a
    // remote login), or it does not answer. The error's setting is
    // `keys.store`, whose "file" keeps keys all the same. Waits on the
    // session's D-Bus, a few seconds at most.
    std::optional<Error> keyring_problem() const;
    // The ids credentials.toml holds keys for while the keyring is the
    // store in use, so they are not read; none in file mode.
    std::vector<std::string> unused_file_keys() const;

  private:
    std::optional<std::string> from_store(std::string_view id) const;

    // The file's keys, or why it cannot be used; `consequence` ends the
    // message ("so no key was changed").
    Result<Credentials> load(std::string_view consequence) const;
    Result<Credentials> load_for_change() const;

    std::filesystem::path credentials_;
    bool file_mode_ = false;
    std::optional<Error> no_store_; // why no store is chosen, when none is
};

} // namespace orvanta
