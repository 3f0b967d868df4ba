#include "core/secrets.hpp"

#include "core/config.hpp"
#include "core/text.hpp"
#include "core/toml_text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <libsecret/secret.h>
#include <memory>
#include <sys/stat.h>
#include <toml++/toml.h>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The desktop keyring through the Secret Service. Items carry the
// application identifier as `service` and the provider id as `account`, so
// other keyring tools find them under those names.
namespace keyring {

constexpr const char* app_id = "app.orvanta.Orvanta";

// Bounds the wait for a keyring daemon started on demand: a session whose
// keyring cannot start answers within seconds, not after the bus's own
// 25-second time-out.
constexpr int start_timeout_ms = 5000;

// The keyring's own description of a failure; never holds the key.
using Outcome = std::expected<void, std::string>;

const SecretSchema* schema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = app_id;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string describe(GError* raw)
{
    const ErrorPtr error(raw);
    if (!error) return "the keyring gave no reason";
    g_dbus_error_strip_remote_error(error.get());
    return error->message;
}

constexpr const char* service_name = "org.freedesktop.secrets";

GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply,
                  GError** error)
{
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, start_timeout_ms, nullptr, error);
}

// The bus refuses to start a service that runs without a service file, so
// it is asked about the name first.
bool service_running(GDBusConnection* bus, GError** error)
{
    GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", service_name), "(b)", error);
    if (!owned) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
    GVariant* started =
        ask_bus(bus, "StartServiceByName", g_variant_new("(su)", service_name, 0u), "(u)", error);
    if (!started) return false;
    g_variant_unref(started);
    return true;
}

std::string unanswered()
{
    return "it did not answer within " + std::to_string(start_timeout_ms / 1000) + " seconds";
}

std::string describe_call(GError* raw)
{
    if (raw && g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        g_error_free(raw);
        return unanswered();
    }
    return describe(raw);
}

struct ObjectFree
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectFree>;

// A service that did not answer in time is not asked again for a while: a
// command reads several keys, and each would wait the whole time again.
constexpr auto silence_remembered = std::chrono::seconds(60);
std::atomic<std::chrono::steady_clock::rep> silent_until{0};

// The session bus with a Secret Service owning its name, letting the bus
// start one if the session knows how.
std::expected<BusPtr, std::string> running_service()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < silent_until.load())
        return std::unexpected("no keyring service is available (" + unanswered() + ")");
    GError* error = nullptr;
    BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus && service_running(bus.get(), &error)) return bus;
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        silent_until = (std::chrono::steady_clock::now() + silence_remembered).time_since_epoch().count();
    return std::unexpected("no keyring service is available (" + describe_call(error) + ")");
}

Outcome start_service()
{
    if (auto bus = running_service(); !bus) return std::unexpected(bus.error());
    return {};
}

// Asks the Secret Service itself, one bounded call.
GVariant* ask_service(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                      const char* reply, GError** error)
{
    return g_dbus_connection_call_sync(bus, service_name, "/org/freedesktop/secrets", interface, method,
                                       parameters, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                       start_timeout_ms, nullptr, error);
}

// Whether `path` is one of the collections the service holds.
std::expected<bool, std::string> collection_exists(GDBusConnection* bus, std::string_view path)
{
    GError* error = nullptr;
    GVariant* reply =
        ask_service(bus, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), "(v)", &error);
    if (!reply) return std::unexpected("it failed (" + describe_call(error) + ")");
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    bool found = false;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("ao"))) {
        GVariantIter paths;
        g_variant_iter_init(&paths, boxed);
        for (const gchar* each = nullptr; !found && g_variant_iter_next(&paths, "&o", &each);)
            found = path == each;
    }
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return found;
}

// Items are stored in the collection the "default" alias names. A session
// whose keyring never made one (a fresh or minimal desktop, a remote login)
// refuses every store: the alias answers "/", or names a login collection
// that was never created.
Outcome default_collection()
{
    auto bus = running_service();
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GVariant* alias = ask_service(bus->get(), "org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", "default"), "(o)", &error);
    if (!alias) return std::unexpected("it failed (" + describe_call(error) + ")");
    const gchar* raw_path = nullptr;
    g_variant_get(alias, "(&o)", &raw_path);
    const std::string path = raw_path;
    g_variant_unref(alias);
    constexpr std::string_view none = "it has no default collection to keep keys in";
    if (path == "/") return std::unexpected(std::string(none));
    const auto exists = collection_exists(bus->get(), path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(std::string(none));
    return {};
}

// Attribute values must be UTF-8; an id that is not can own no item.
std::optional<std::string> lookup(std::string_view id)
{
    if (!text::is_valid_utf8(id) || !start_service()) return std::nullopt;
    const std::string account(id);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", app_id, "account",
                                                  account.c_str(), nullptr);
    const ErrorPtr ignored(error);
    if (!password) return std::nullopt;
    std::string key(password);
    secret_password_free(password);
    return key;
}

// Creates the item or replaces the one with the same attributes.
Outcome store(std::string_view id, std::string_view key)
{
    if (!text::is_valid_utf8(id) || !text::is_valid_utf8(key))
        return std::unexpected("the key and the provider id must be UTF-8 text");
    if (auto usable = default_collection(); !usable) return usable;
    const std::string account(id);
    const std::string secret(key);
    const std::string label = "Orvanta API key for " + account;
    GError* error = nullptr;
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                    nullptr, &error, "service", app_id, "account", account.c_str(), nullptr))
        return std::unexpected(describe(error));
    return {};
}

// A missing item is no failure: clearing reports it as false without an error.
Outcome clear(std::string_view id)
{
    if (!text::is_valid_utf8(id)) return {};
    if (auto started = start_service(); !started) return started;
    const std::string account(id);
    GError* error = nullptr;
    if (!secret_password_clear_sync(schema(), nullptr, &error, "service", app_id, "account", account.c_str(),
                                    nullptr) &&
        error)
        return std::unexpected(describe(error));
    return {};
}

} // namespace keyring

Error unusable(const fs::path& file, std::string_view problem, std::string_view consequence)
{
    return Error::config(path_text(file) + " " + std::string(problem) + ", " + std::string(consequence));
}

Result<Credentials> parse_credentials(const fs::path& file, std::string_view content,
                                      std::string_view consequence)
{
    toml::table table;
    try {
        table = toml::parse(content);
    } catch (const toml::parse_error& e) {
        // The parser's description can quote part of a key: name the place only.
        const auto& at = e.source().begin;
        return std::unexpected(unusable(file,
                                        "is not valid TOML (line " + std::to_string(at.line) + ", column " +
                                            std::to_string(at.column) + ")",
                                        consequence));
    }
    Credentials keys;
    for (const auto& [id, value] : table) {
        const auto* key = value.as_string();
        if (!key)
            return std::unexpected(
                unusable(file, "holds more than provider ids with their keys as strings", consequence));
        keys.emplace(std::string(id.str()), key->get());
    }
    return keys;
}

std::optional<std::string> entry(Credentials keys, std::string_view id)
{
    auto it = keys.find(id);
    if (it == keys.end()) return std::nullopt;
    return std::move(it->second);
}

} // namespace

std::string env_var(std::string_view id)
{
    if (id == "custom") return "ORVANTA_CUSTOM_API_KEY";
    return text::ascii_upper(id) + "_API_KEY";
}

// What names no store leaves keys in none; the error says how to choose one.
Error no_store(std::string_view who, std::string_view name, const fs::path& credentials)
{
    return Error::config(std::string(who) + " \"" + std::string(name) +
                             "\", which names no key store: choose \"file\" to keep keys in " +
                             path_text(credentials) + ", or \"keyring\" to keep them in the desktop keyring",
                         "keys.store");
}

Secrets Secrets::chosen(const Paths& paths)
{
    const auto credentials = paths.credentials_file();
    if (const auto store = text::env_value("ORVANTA_SECRET_STORE").value_or(""); !store.empty()) {
        Secrets secrets(credentials, store == "file");
        if (store != "file" && store != "keyring")
            secrets.no_store_ = no_store("ORVANTA_SECRET_STORE is", store, credentials);
        return secrets;
    }
    const auto config = Config::load(paths);
    const auto store = config ? config->keys.store : std::string();
    Secrets secrets(credentials, store == "file");
    if (!config)
        secrets.no_store_ = config.error();
    else if (store != "file" && store != "keyring")
        secrets.no_store_ = no_store("config.toml sets keys.store to", store, credentials);
    return secrets;
}

std::optional<std::string> Secrets::from_store(std::string_view id) const
{
    if (no_store_) return std::nullopt;
    return file_mode_ ? entry(read_file(), id) : keyring::lookup(id);
}

std::optional<std::string> Secrets::get(std::string_view id) const
{
    auto found = text::env_value(env_var(id).c_str());
    if (!found) found = from_store(id);
    if (!found) return std::nullopt;
    const auto key = text::trim(*found);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

bool Secrets::stored(std::string_view id) const
{
    const auto found = from_store(id);
    return found && !text::trim(*found).empty();
}

Result<void> Secrets::set(std::string_view id, std::string_view key) const
{
    if (no_store_) return std::unexpected(*no_store_);
    const auto trimmed = text::trim(key);
    // A key never holds one; a line break is most likely a paste of more than the key.
    if (std::ranges::any_of(trimmed, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return std::unexpected(Error::config("The key for " + text::to_valid_utf8(id) +
                                             " holds a line break or another control character, so it was "
                                             "not saved"));
    if (!file_mode_) {
        if (auto stored = keyring::store(id, trimmed); !stored)
            return std::unexpected(
                Error::config("Couldn't save the key to the keyring: " + stored.error(), "keys.store"));
        return {};
    }
    auto keys = load_for_change();
    if (!keys) return std::unexpected(keys.error());
    keys->insert_or_assign(std::string(id), std::string(trimmed));
    return write_file(*keys);
}

Result<void> Secrets::remove(std::string_view id) const
{
    if (no_store_) return std::unexpected(*no_store_);
    if (!file_mode_) {
        if (auto cleared = keyring::clear(id); !cleared)
            return std::unexpected(
                Error::config("Couldn't remove the key from the keyring: " + cleared.error()));
        return {};
    }
    auto keys = load_for_change();
    if (!keys) return std::unexpected(keys.error());
    if (auto it = keys->find(id); it != keys->end()) keys->erase(it);
    return write_file(*keys);
}

Result<std::string> Secrets::require(std::string_view id) const
{
    if (auto key = get(id)) return std::move(*key);
    return std::unexpected(Error::missing_key(std::string(id)));
}

Credentials Secrets::read_file() const
{
    return load_for_change().value_or(Credentials{});
}

std::optional<Error> Secrets::store_problem() const
{
    if (no_store_) return no_store_;
    if (!file_mode_) return std::nullopt;
    auto keys = load("so none of its keys can be used");
    if (keys) return std::nullopt;
    return keys.error();
}

std::optional<Error> Secrets::keyring_problem() const
{
    if (file_mode_ || no_store_) return std::nullopt;
    if (auto usable = keyring::default_collection(); !usable)
        return Error::config("The keyring can't keep keys here: " + usable.error(), "keys.store");
    return std::nullopt;
}

std::vector<std::string> Secrets::unused_file_keys() const
{
    std::vector<std::string> ids;
    if (file_mode_ || no_store_) return ids;
    for (const auto& [id, key] : read_file())
        if (!text::trim(key).empty()) ids.push_back(id);
    return ids;
}

// A file that exists but cannot be read or parsed may still hold the user's
// other keys, so a change refuses to replace it.
Result<Credentials> Secrets::load_for_change() const
{
    return load("so no key was changed");
}

Result<Credentials> Secrets::load(std::string_view consequence) const
{
    auto content = read_whole_file(credentials_);
    if (!content) {
        const auto error = content.error();
        // A file where a directory belongs: no credentials file can exist.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return Credentials{};
        return std::unexpected(
            unusable(credentials_, "can't be read (" + error.message() + ")", consequence));
    }
    return parse_credentials(credentials_, *content, consequence);
}

Result<void> Secrets::write_file(const Credentials& keys) const
{
    // The map is sorted by id, as the file wants its keys.
    std::string out;
    for (const auto& [id, key] : keys) {
        // Bytes that are not UTF-8 would make the whole file unreadable.
        if (!text::is_valid_utf8(id) || !text::is_valid_utf8(key))
            return std::unexpected(
                Error::config("The key for " + text::to_valid_utf8(id) + " is not UTF-8 text"));
        out += toml_text::key(id) + " = " + toml_text::value(key) + "\n";
    }
    if (auto failed = write_atomic(credentials_, out, fs::perms::owner_read | fs::perms::owner_write))
        return std::unexpected(Error::io(failed, credentials_, "save the keys to"));
    while (::chmod(credentials_.c_str(), 0600) != 0)
        if (errno != EINTR) return std::unexpected(Error::from_errno(credentials_, "protect"));
    return {};
}

} // namespace orvanta
