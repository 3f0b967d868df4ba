/*
 * Tests the `Secrets` key store. Covered are environment variable names, the choice between file
 * and keyring store (from `keys.store` in config.toml and from `ORVANTA_SECRET_STORE`), and
 * lookups where an environment variable holding text beats a stored key. Also covered are file
 * writes that trim, sort and keep mode 0600, round trips of arbitrary text, refusal of control
 * characters, and never overwriting a file that can't be parsed. The `FileSecrets` fixture builds
 * a file-mode store under a temporary directory and unsets every provider's key variable, plus
 * `CUSTOM_API_KEY`, for the fixture's lifetime.
 */
#include "core/secrets.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A file-mode store in a fresh directory, with every key variable cleared so
// the keys of the machine running the tests never leak in.
class FileSecrets : public ::testing::Test
{
  protected:
    FileSecrets()
    {
        // A `ScopedEnv` given nullptr unsets the variable; each one is kept until the fixture is
        // destroyed, and then restores it.
        for (const char* id :
             {"elevenlabs", "xai", "gemini", "openai", "deepseek", "openrouter", "ollama", "custom"})
            cleared_.push_back(std::make_unique<ScopedEnv>(env_var(id), nullptr));
        // `CUSTOM_API_KEY` is the name `env_var` gives "Custom", not "custom"; clearing it lets a
        // later case show that the custom provider ignores it.
        cleared_.push_back(std::make_unique<ScopedEnv>("CUSTOM_API_KEY", nullptr));
    }

    // The credentials file sits in a `config` subdirectory that doesn't exist until a write
    // creates it.
    fs::path file() const { return secrets.credentials_path(); }
    std::string content() const { return test::read_file(file()); }
    fs::perms mode() const { return fs::status(file()).permissions(); }

    TempDir dir;
    Secrets secrets{dir / "config/credentials.toml", true};

  private:
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST(Secrets, EnvironmentVariableNames)
{
    // ASCII letters are upper-cased and `_API_KEY` is appended, with digits, punctuation and
    // non-ASCII kept as they are. Only the exact id "custom" gets the `ORVANTA_` prefix.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"elevenlabs", "ELEVENLABS_API_KEY"}, {"openrouter", "OPENROUTER_API_KEY"},
        {"custom", "ORVANTA_CUSTOM_API_KEY"}, {"Custom", "CUSTOM_API_KEY"},
        {"my-llm.2", "MY-LLM.2_API_KEY"},     {"é", "é_API_KEY"},
    };
    for (auto [id, name] : cases) EXPECT_EQ(env_var(id), name) << id;
}

// config.toml chooses the store for every program; the environment
// switch overrides it for one run, and only exact names choose.
TEST(Secrets, TheSettingChoosesTheStoreAndTheEnvironmentOverridesIt)
{
    TempDir dir;
    const auto paths = Paths::under(dir.path());
    struct Case
    {
        const char* env;
        const char* setting; // nothing: no config.toml
        bool file_mode;
        const char* problem; // how the store problem starts, if there is one
    };
    // With neither setting present the keyring is used. An empty variable counts as unset. Only
    // the exact lowercase names select a store. A value naming no store leaves file mode off and
    // records a problem, and a bad variable is reported even when config.toml is valid. An
    // unparsable config.toml is also a problem.
    const Case cases[] = {
        {nullptr, nullptr, false, nullptr},
        {nullptr, "file", true, nullptr},
        {nullptr, "keyring", false, nullptr},
        {"", "file", true, nullptr},
        {"keyring", "file", false, nullptr},
        {"file", "keyring", true, nullptr},
        {nullptr, "File", false, "config.toml sets keys.store to \"File\", which names no key store: choose"},
        {"FILE", nullptr, false, "ORVANTA_SECRET_STORE is \"FILE\", which names no key store"},
        {" file", "file", false, "ORVANTA_SECRET_STORE is \" file\""},
        {nullptr, "[", false, "config.toml is not valid"},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.env ? c.env : "(unset)") + " / " + (c.setting ? c.setting : "-");
        // Each case starts with no config.toml, so an earlier case's setting can't carry over.
        fs::remove(paths.config_file());
        if (c.setting)
            test::write_file(paths.config_file(),
                             std::string_view(c.setting) == "["
                                 ? std::string("[keys\n")
                                 : "[keys]\nstore = \"" + std::string(c.setting) + "\"\n");
        ScopedEnv store("ORVANTA_SECRET_STORE", c.env);
        const auto secrets = Secrets::chosen(paths);
        EXPECT_EQ(secrets.file_mode(), c.file_mode) << what;
        // The credentials path is the same whichever store is chosen.
        EXPECT_EQ(secrets.credentials_path(), paths.credentials_file());
        const auto problem = secrets.store_problem();
        EXPECT_EQ(problem.has_value(), c.problem != nullptr) << what;
        if (problem && c.problem) {
            EXPECT_TRUE(problem->display().find(c.problem) != std::string::npos) << problem->display();
        }
    }
}

// A value that names no store must not send keys quietly to the keyring the
// user meant to avoid: the stores are left alone and every change fails.
TEST_F(FileSecrets, AnyOtherStoreValueSelectsNoStoreAtAll)
{
    // A key is stored first so the end of the test can check that no store change touched the
    // file.
    ASSERT_TRUE(secrets.set("openai", "sk-in-file"));
    const auto before = content();
    const auto paths = Paths::under(dir.path());
    for (const char* value : {"FILE", "Keyring", " file"}) {
        ScopedEnv store("ORVANTA_SECRET_STORE", value);
        const auto none = Secrets::chosen(paths);
        const std::string problem =
            std::string("ORVANTA_SECRET_STORE is \"") + value + "\", which names no key store";
        ASSERT_TRUE(none.store_problem()) << value;
        EXPECT_TRUE(none.store_problem()->display().starts_with(problem)) << none.store_problem()->display();
        // With no store chosen, neither the file nor the keyring is read; only the environment can
        // still supply a key.
        EXPECT_EQ(none.get("openai"), std::nullopt) << value;
        EXPECT_FALSE(none.stored("openai"));
        EXPECT_EQ(none.keyring_problem(), std::nullopt) << "the keyring is not the store, so not asked";
        // Both kinds of change fail, and their messages start with the same store problem.
        for (const auto& changed : {none.set("openai", "sk-new"), none.remove("openai")}) {
            ASSERT_FALSE(changed) << value;
            EXPECT_TRUE(changed.error().display().starts_with(problem));
        }
        ScopedEnv key("OPENAI_API_KEY", "sk-env");
        EXPECT_EQ(none.get("openai"), "sk-env") << "the environment still gives keys";
    }
    EXPECT_EQ(content(), before);
    ScopedEnv empty("ORVANTA_SECRET_STORE", "");
    // An empty value counts as unset, so the setting decides again.
    EXPECT_EQ(Secrets::chosen(paths).store_problem(), std::nullopt) << "empty is unset";
}

TEST_F(FileSecrets, StoredLeavesTheEnvironmentAside)
{
    // The variable is set, but `stored` reports only what the store itself holds.
    ScopedEnv key("XAI_API_KEY", "sk-env");
    EXPECT_FALSE(secrets.stored("xai"));
    ASSERT_TRUE(secrets.set("xai", "sk-file"));
    EXPECT_TRUE(secrets.stored("xai"));
    // A blank key is accepted by `set` but trims to nothing, which counts as no key.
    ASSERT_TRUE(secrets.set("xai", "  "));
    EXPECT_FALSE(secrets.stored("xai")) << "a blank key is none";
}

TEST_F(FileSecrets, EnvironmentVariableDecidesWheneverItIsText)
{
    // The file is hand-written with literal strings; ollama's value is blank.
    test::write_file(file(), "xai = 'file-xai'\ngemini = 'file-gemini'\nopenai = 'file-openai'\n"
                             "custom = 'file-custom'\nollama = ' \t '\n");
    struct Case
    {
        std::string_view id;
        const char* variable;
        const char* value;
        std::optional<std::string> want;
    };
    // A variable that is valid UTF-8 wins once trimmed. A variable left blank after trimming hides
    // the stored key completely. A variable that is not UTF-8 falls back to the file.
    // `CUSTOM_API_KEY` is ignored for the custom provider, which reads only
    // `ORVANTA_CUSTOM_API_KEY`.
    const Case cases[] = {
        {"xai", "XAI_API_KEY", "  env-xai \n", "env-xai"},
        {"gemini", "GEMINI_API_KEY", "   ", std::nullopt},       // a blank variable hides the stored key
        {"openai", "OPENAI_API_KEY", "env-\xff", "file-openai"}, // not text: as if unset
        {"openai", "OPENAI_API_KEY", nullptr, "file-openai"},
        {"custom", "CUSTOM_API_KEY", "env-custom", "file-custom"},
        {"custom", "ORVANTA_CUSTOM_API_KEY", "env-custom", "env-custom"},
        {"ollama", "OLLAMA_API_KEY", nullptr, std::nullopt}, // stored blank
        {"deepseek", "DEEPSEEK_API_KEY", nullptr, std::nullopt},
        {"XAI", "XAI_API_KEY", nullptr, std::nullopt}, // ids are compared exactly
    };
    for (const auto& c : cases) {
        // When `value` is nullptr, the variable stays unset for the case.
        ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(secrets.get(c.id), c.want) << c.id << " with " << c.variable;
    }
}

TEST_F(FileSecrets, SetStoresTrimmedKeysSortedAndPrivate)
{
    // The file starts out readable by others, to show that `set` tightens it to 0600.
    test::write_file(file(), "");
    fs::permissions(file(), fs::perms(0644));
    ScopedEnv env("OPENAI_API_KEY", "from-env");

    ASSERT_TRUE(secrets.set("openai", "sk-open\n"));
    ASSERT_TRUE(secrets.set("elevenlabs", " \u3000el-1 "));
    ASSERT_TRUE(secrets.set("custom", "c-1"));
    // Setting an existing id replaces its value instead of adding a second entry.
    ASSERT_TRUE(secrets.set("elevenlabs", "el-2"));

    EXPECT_EQ(secrets.read_file(),
              (Credentials{{"custom", "c-1"}, {"elevenlabs", "el-2"}, {"openai", "sk-open"}}));
    const auto text = content();
    // Entries are written in sorted id order, whatever order they were set in.
    EXPECT_LT(text.find("custom"), text.find("elevenlabs"));
    EXPECT_LT(text.find("elevenlabs"), text.find("openai"));
    EXPECT_EQ(mode(), fs::perms(0600));
    EXPECT_STREQ(std::getenv("OPENAI_API_KEY"), "from-env") << "the environment is never written";
    // The variable still takes precedence on reads, even after a different key was stored.
    EXPECT_EQ(secrets.get("openai"), "from-env");
}

TEST_F(FileSecrets, RemoveRewritesTheFileEvenWhenNothingIsRemoved)
{
    // Removing from a file that doesn't exist succeeds and creates an empty file.
    ASSERT_TRUE(secrets.remove("openai"));
    EXPECT_TRUE(fs::exists(file())) << "the first remove creates the file";
    EXPECT_EQ(secrets.read_file(), Credentials{});

    ASSERT_TRUE(secrets.set("openai", "sk-1"));
    ASSERT_TRUE(secrets.set("xai", "x-1"));
    const auto before = content();
    // The permissions are loosened here to show that even a remove with nothing to remove rewrites
    // the file, byte for byte, and sets it back to 0600.
    fs::permissions(file(), fs::perms(0640));
    ASSERT_TRUE(secrets.remove("gemini"));
    EXPECT_EQ(content(), before);
    EXPECT_EQ(mode(), fs::perms(0600));

    ASSERT_TRUE(secrets.remove("openai"));
    EXPECT_EQ(secrets.read_file(), (Credentials{{"xai", "x-1"}}));
}

TEST_F(FileSecrets, KeysOfAnyTextSurviveTheRoundTrip)
{
    // The sets mix quotes, backslashes, control characters, non-ASCII text and unusual names.
    // `write_file` must choose a quoting that `read_file` parses back to the same map.
    const Credentials keys[] = {
        {{"a b", "it's \"quoted\" \\ back"}, {"custom", "line\nbreak\ttab"}, {"é", "ключ"}},
        // Text a literal or multi-line string cannot hold, as a hand-edited file may.
        {{"custom", "\nleading"}, {"openai", "sk-1"}},
        {{"custom", "x'''y\nz"}, {"gemini", "ends\r\n"}, {"xai", "\x01\x7f\x1f"}},
        // Names no bare or literal key can be, as a hand-edited file may hold.
        {{"", "empty"}, {"\n", "break"}, {"cus'''tom", "quotes"}, {"it's", "one"}},
    };
    for (const auto& set : keys) {
        // `write_file` replaces the whole file with exactly this set, so each round trip is
        // checked on its own.
        ASSERT_TRUE(secrets.write_file(set));
        EXPECT_EQ(secrets.read_file(), set) << content();
    }
}

TEST_F(FileSecrets, AKeyWithControlCharactersIsRefusedInEitherStore)
{
    ASSERT_TRUE(secrets.set("openai", "sk-1"));
    const auto before = content();
    // `false` selects keyring mode for the same path; the refusal must be the same in both modes,
    // a `Config` error naming the provider and not the key.
    const Secrets keyring{file(), false};
    for (const Secrets& store : {secrets, keyring}) {
        for (std::string_view bad : {"sk-first\nsk-second", "sk\r1", "sk\t1", "sk\x01", "sk\x7f"}) {
            const auto refused = store.set("openai", bad);
            ASSERT_FALSE(refused) << bad;
            ASSERT_TRUE(refused.error().is<Error::Config>());
            EXPECT_EQ(
                refused.error().display(),
                "The key for openai holds a line break or another control character, so it was not saved");
        }
    }
    EXPECT_EQ(content(), before);
    EXPECT_EQ(secrets.get("openai"), "sk-1");
}

TEST_F(FileSecrets, UnusableFileReadsAsEmptyAndIsNeverReplaced)
{
    // Unquoted, unterminated, non-string, nested-table and non-UTF-8 contents each leave the file
    // unusable as a key map.
    const std::string_view contents[] = {
        "openai = sk-unquoted-secret\n",        "openai = 'sk-unterminated-secret\n", "openai = 5\n",
        "[openai]\nkey = 'sk-nested-secret'\n", "openai = 'sk-\xff-secret'\n",
    };
    for (auto bad : contents) {
        test::write_file(file(), bad);
        // An unusable file reads as holding no keys rather than as an error.
        EXPECT_EQ(secrets.read_file(), Credentials{}) << bad;
        EXPECT_EQ(secrets.get("openai"), std::nullopt) << bad;
        for (const auto& changed : {secrets.set("gemini", "sk-new-key"), secrets.remove("openai")}) {
            ASSERT_FALSE(changed) << bad;
            ASSERT_TRUE(changed.error().is<Error::Config>());
            const auto message = changed.error().display();
            // The message begins with the file's path and never quotes the contents, so no
            // fragment of a stored key appears in it.
            EXPECT_TRUE(message.starts_with(path_text(file()) + " ")) << message;
            EXPECT_TRUE(message.ends_with(", so no key was changed")) << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
            EXPECT_EQ(message.find("sk-"), std::string::npos) << message;
        }
        EXPECT_EQ(content(), bad) << "the file may hold the user's other keys";
    }

    fs::remove(file());
    // A directory where the file belongs also reads as empty; a change then reports the operating
    // system's reason, taken from the read.
    fs::create_directories(file());
    EXPECT_EQ(secrets.read_file(), Credentials{});
    const auto refused = secrets.set("gemini", "sk-new-key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              path_text(file()) + " can't be read (Is a directory), so no key was changed");
}

TEST_F(FileSecrets, WriteFailuresAreReportedWithoutTheKey)
{
    // A value that is not UTF-8 is refused before anything is written, so the file is never
    // created.
    const Credentials not_text{{"openai", "sk-\xff"}};
    const auto invalid = secrets.write_file(not_text);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().display(), "The key for openai is not UTF-8 text");
    EXPECT_FALSE(fs::exists(file())) << "nothing half-usable is written";

    // A regular file named `config` stops the directory from being created; the write fails with
    // an `Io` error whose text leaves out the key.
    test::write_file(dir / "config", "a file where the directory belongs");
    const auto blocked = secrets.set("openai", "sk-blocked");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is<Error::Io>());
    EXPECT_EQ(blocked.error().display().find("sk-blocked"), std::string::npos);
}

TEST_F(FileSecrets, RequireNamesTheProviderWhoseKeyIsMissing)
{
    // `require` returns the key, or a `MissingKey` error carrying the provider id.
    ASSERT_TRUE(secrets.set("openai", "sk-1"));
    EXPECT_EQ(secrets.require("openai"), "sk-1");
    const auto missing = secrets.require("gemini");
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().is<Error::MissingKey>());
    EXPECT_EQ(missing.error().as<Error::MissingKey>()->provider, "gemini");
    EXPECT_EQ(missing.error().display(), "gemini needs an API key");
}

} // namespace
} // namespace orvanta
