/*
 * Exercises the keyring-backed `Secrets` store against the private keyring that the global test
 * environment starts before any test runs. Each fixture clears the provider key variables so that
 * only keyring items decide. It also removes all three provider items afterward, so tests don't
 * see each other's keys. `items_for` skips `Secrets` and searches the Secret Service directly by
 * attributes, which shows how many items exist and under which schema. The last test drives a
 * `Core` and shows that its view of stored keys is a snapshot, taken at start and again after each
 * of its own key changes.
 */
#include "core/secrets.hpp"
#include "facade/core.hpp"
#include "support/keyring.hpp"
#include "support/listener.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <memory>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// libsecret keeps its bus connection for the life of the process, so the
// whole program shares one private keyring.
const auto* const keyring = ::testing::AddGlobalTestEnvironment(new test::KeyringEnvironment);

// The keyring items found by the attributes other keyring tools use, with
// their schema names and secrets.
std::vector<std::pair<std::string, std::string>> items_for(const char* account)
{
    // The table has no key or value free functions, so it only borrows the literals and the
    // caller's account string; they need to live just through the search call.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("app.orvanta.Orvanta"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
    // SECRET_SEARCH_ALL returns every match rather than the first, so a duplicate item would show
    // up as an extra entry. UNLOCK and LOAD_SECRETS make each secret readable without a separate
    // fetch. A null result, as on error, leaves the loop with nothing to add.
    GList* found = secret_service_search_sync(
        nullptr, nullptr, attributes,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        nullptr);
    g_hash_table_unref(attributes);
    std::vector<std::pair<std::string, std::string>> items;
    for (GList* at = found; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        gchar* schema = secret_item_get_schema_name(item);
        SecretValue* secret = secret_item_get_secret(item);
        // A missing schema or secret is recorded as an empty string, so the comparison still
        // counts the item.
        items.emplace_back(schema ? schema : "", secret ? secret_value_get_text(secret) : "");
        g_free(schema);
        if (secret) secret_value_unref(secret);
    }
    // Each list element holds a reference to its item, released here together with the list.
    g_list_free_full(found, g_object_unref);
    return items;
}

class Keyring : public ::testing::Test
{
  protected:
    // Unsets each provider's key variable, as named by env_var, for the fixture's lifetime, so a
    // key in the surrounding environment can't win over keyring items.
    Keyring()
    {
        for (const char* id : {"openai", "gemini", "xai"})
            cleared_.push_back(std::make_unique<ScopedEnv>(env_var(id), nullptr));
    }
    ~Keyring() override
    {
        // Removing an absent item counts as success, so this holds whether or not the test stored
        // each key. It runs before any member is destroyed, so the variables are still cleared and
        // the directory still exists.
        for (const char* id : {"openai", "gemini", "xai"}) EXPECT_TRUE(secrets.remove(id));
    }

    TempDir dir;
    // The credentials path lies inside the temporary directory; the first test checks that this
    // file is never created.
    Secrets secrets{dir / "credentials.toml", false};

  private:
    // Members are destroyed after the destructor body, so the variables are restored only once the
    // keys are removed.
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(Keyring, StoresReadsReplacesAndDeletesOneItemPerProvider)
{
    EXPECT_EQ(secrets.get("openai"), std::nullopt) << "a missing item is no key";

    // Surrounding spaces and the newline are gone when the key is read back: "  sk-first\n" reads
    // as "sk-first".
    ASSERT_TRUE(secrets.set("openai", "  sk-first\n"));
    EXPECT_EQ(secrets.get("openai"), "sk-first");
    ASSERT_TRUE(secrets.set("openai", "sk-second"));
    ASSERT_TRUE(secrets.set("gemini", "g-1"));
    EXPECT_EQ(secrets.get("openai"), "sk-second");
    using Items = std::vector<std::pair<std::string, std::string>>;
    // A second set for the same provider must overwrite the item. Exactly one item is left under
    // the account, with the app's schema name and the newer secret.
    EXPECT_EQ(items_for("openai"), (Items{{"app.orvanta.Orvanta", "sk-second"}})) << "replaced, not added";

    ASSERT_TRUE(secrets.remove("openai"));
    EXPECT_EQ(secrets.get("openai"), std::nullopt);
    EXPECT_EQ(items_for("openai"), Items{});
    EXPECT_EQ(secrets.get("gemini"), "g-1") << "other providers keep their keys";
    EXPECT_TRUE(secrets.remove("openai")) << "removing a missing item succeeds";

    EXPECT_FALSE(fs::exists(secrets.credentials_path())) << "keys stay out of files";
}

TEST_F(Keyring, EnvironmentAndBlankItemsDecideAsInTheFile)
{
    // A value of only spaces and a tab is still stored successfully, but reading it gives no key.
    ASSERT_TRUE(secrets.set("xai", " \t "));
    EXPECT_EQ(secrets.get("xai"), std::nullopt) << "a blank item is no key";

    ASSERT_TRUE(secrets.set("gemini", "g-stored"));
    {
        // The environment variable beats the stored item and is trimmed the same way: " g-env "
        // reads as "g-env".
        ScopedEnv env("GEMINI_API_KEY", " g-env ");
        EXPECT_EQ(secrets.get("gemini"), "g-env");
    }
    // A blank variable hides the stored "g-stored" key instead of falling back to it.
    ScopedEnv blank("GEMINI_API_KEY", "  ");
    EXPECT_EQ(secrets.get("gemini"), std::nullopt);
}

TEST_F(Keyring, RefusesBytesThatAreNotText)
{
    // A lone 0xff byte is never valid UTF-8, so set fails; its message states the rule and does
    // not include the key.
    const auto refused = secrets.set("openai", "sk-\xff");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Couldn't save the key to the keyring: the key and the provider id must be UTF-8 text");
    // A provider id that isn't UTF-8 reads as no key, and removing it reports success rather than
    // an error.
    EXPECT_EQ(secrets.get("op\xff"), std::nullopt);
    EXPECT_TRUE(secrets.remove("op\xff"));
}

// The core learns which providers have a key when it starts and after each
// of its own key changes, so its quick calls never wait on the keyring.
TEST_F(Keyring, CoreShowsKeysAsLastAskedOfTheKeyring)
{
    // The core's home is placed in the temporary directory. ORVANTA_SECRET_STORE is unset so that
    // the outer environment can't steer the store.
    const ScopedEnv home("ORVANTA_HOME", (dir / "home").c_str());
    const ScopedEnv store("ORVANTA_SECRET_STORE", nullptr);
    // Gives the has_key flag the core reports for a provider id, or false if the id isn't listed.
    const auto has_key = [](Core& core, std::string_view id) {
        for (const auto& p : core.providers())
            if (p.id == id) return p.has_key;
        return false;
    };
    // Transcription uses openai and translation uses none, so openai's key alone decides
    // readiness.
    test::write_file(dir / "home/config/config.toml",
                     "[transcribe]\nprovider = \"openai\"\n[translate]\nprovider = \"none\"\n");
    // Stored before the core exists, so the core's startup query sees it.
    ASSERT_TRUE(secrets.set("xai", "x-before"));
    auto core = Core::create(std::nullopt, std::make_shared<test::RecordingListener>());
    EXPECT_TRUE(has_key(*core, "xai"));

    ASSERT_TRUE(secrets.set("openai", "sk-behind"));
    // Stored behind the core's back, so the cached snapshot still has no openai key and readiness
    // still asks for it.
    EXPECT_FALSE(has_key(*core, "openai")) << "another program's change waits for a refresh";
    EXPECT_EQ(core->readiness().key_needed, "openai") << "readiness knows the keys as providers() does";

    // set_key refreshes the whole snapshot, not just gemini. That picks up the openai item stored
    // earlier and makes the core ready.
    ASSERT_TRUE(core->set_key("gemini", "g-1"));
    EXPECT_TRUE(has_key(*core, "gemini"));
    EXPECT_TRUE(has_key(*core, "openai")) << "a key change asks the keyring again";
    EXPECT_TRUE(core->readiness().ready);
    // A blank key given through the core deletes the keyring item instead of storing the blank.
    ASSERT_TRUE(core->set_key("gemini", " "));
    EXPECT_FALSE(has_key(*core, "gemini"));
    EXPECT_EQ(secrets.get("gemini"), std::nullopt) << "removed from the keyring itself";
}

} // namespace
} // namespace orvanta
