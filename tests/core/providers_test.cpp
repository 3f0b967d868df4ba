/*
 * Tests the provider catalogue and `providers::resolve`. The catalogue is checked for its eight
 * entries in a fixed order, with their default models, key needs and address shape, and `find` is
 * checked to match ids exactly and point into the catalogue. `resolve` takes an id, model, address
 * and role and returns either a configuration or missing-key error, or a model, base address, key
 * and provider pointer. The `Resolve` fixture stores keys in a file-mode `Secrets` inside a
 * temporary directory. Each table case sets at most one environment variable, and only for its own
 * loop iteration.
 */
#include "core/providers.hpp"
#include "support/provider_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using test::ProviderEnv;
using test::ScopedEnv;
using test::TempDir;

TEST(Providers, CatalogueListsTheEightServicesInOrder)
{
    // In this table `std::nullopt` means the provider can't serve that role at all, while an empty
    // string means it can but has no default, so the caller must name a model (compare the "Choose
    // a model for OpenRouter" case below).
    struct Entry
    {
        std::string_view id, name;
        std::optional<std::string_view> transcribe, translate;
        bool needs_key;
    };
    const Entry want[] = {
        {"elevenlabs", "ElevenLabs", "scribe_v2", std::nullopt, true},
        {"xai", "xAI", "grok-voice-transcribe-2.0", "grok-4.5", true},
        {"gemini", "Google Gemini", "gemini-flash-latest", "gemini-flash-latest", true},
        {"openai", "OpenAI", "whisper-1", "gpt-5-mini", true},
        {"deepseek", "DeepSeek", std::nullopt, "deepseek-flash", true},
        {"openrouter", "OpenRouter", std::nullopt, "", true},
        {"ollama", "Ollama (on this computer)", std::nullopt, "", false},
        {"custom", "Custom (OpenAI-compatible)", "", "", false},
    };
    const auto catalogue = providers::catalogue();
    ASSERT_EQ(catalogue.size(), std::size(want));
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& p = catalogue[i];
        EXPECT_EQ(p.id, want[i].id);
        EXPECT_EQ(p.name, want[i].name) << p.id;
        EXPECT_EQ(p.transcribe_model, want[i].transcribe) << p.id;
        EXPECT_EQ(p.translate_model, want[i].translate) << p.id;
        EXPECT_EQ(p.needs_key, want[i].needs_key) << p.id;
        // Comparing addresses, not values, checks that `find` returns a pointer into the catalogue
        // itself.
        EXPECT_EQ(providers::find(p.id), &p);
        // Every address is a whole one the clients can append paths to.
        for (auto url : {p.key_url, p.signup_url, p.base_url}) {
            // An empty address is allowed here; the checks at the end of the loop pin down which
            // providers may leave which addresses empty.
            if (url.empty()) continue;
            // Only HTTPS addresses, or plain HTTP to a port on localhost for a server on this
            // computer, are accepted.
            EXPECT_TRUE(url.starts_with("https://") || url.starts_with("http://localhost:")) << url;
            EXPECT_FALSE(url.ends_with("/")) << url;
        }
        // Only the custom provider lacks a key page and a fixed base address, because the user
        // supplies its server.
        EXPECT_EQ(p.key_url.empty(), p.id == "custom") << p.id;
        EXPECT_EQ(p.base_url.empty(), p.id == "custom") << p.id;
    }
    // The first entry, ElevenLabs, must offer a sign-up link.
    EXPECT_FALSE(catalogue[0].signup_url.empty());
}

TEST(Providers, FindComparesExactly)
{
    // No trimming and no case folding are applied, so an id that differs from a catalogue id in
    // any character, or is empty, finds nothing.
    for (auto id : {"ElevenLabs", " xai", "xai ", "", "none"}) EXPECT_EQ(providers::find(id), nullptr) << id;
}

// Keys stored for some providers in a file-mode store, with the key and
// address variables of the machine running the tests cleared.
class Resolve : public ::testing::Test
{
  protected:
    // Five providers get stored keys; gemini, xai and ollama have none, which the missing-key
    // cases depend on.
    Resolve()
    {
        EXPECT_TRUE(secrets.write_file({{"openai", "sk-openai"},
                                        {"openrouter", "sk-router"},
                                        {"custom", "sk-own"},
                                        {"elevenlabs", "sk-eleven"},
                                        {"deepseek", "sk-deep"}}));
    }

    // Members are built in declaration order, so the environment is cleared before the store and
    // the temporary directory exist, and it is restored after they are gone.
    ProviderEnv clean_env;
    TempDir dir;
    // `true` selects file mode, so keys are read from and written to this file rather than the
    // keyring.
    Secrets secrets{dir / "credentials.toml", true};
};

// Short names keep the case tables below one row per case.
constexpr auto T = Role::Transcription;
constexpr auto L = Role::Translation;

TEST_F(Resolve, EveryFailureHasItsMessageAndComesInOrder)
{
    struct Case
    {
        std::string_view id, model, base_url;
        Role role;
        const char* variable; // set to `value` for the case
        const char* value;
        std::string_view message;
    };
    // The rows follow the order of the checks: an unknown id first, then whether the role is
    // supported, then the model, then the address, then the key. So "none" with no model reports
    // the unknown id, and deepseek with no model reports transcription. A trimmed address left
    // with only slashes counts as empty. An address variable that is set but blank fails even when
    // a valid address was passed, including for built-in providers. A blank key variable counts as
    // no key.
    const Case cases[] = {
        {"ElevenLabs", "m", "", T, nullptr, nullptr, "Unknown provider \"ElevenLabs\""},
        {" xai", "m", "", L, nullptr, nullptr, "Unknown provider \" xai\""},
        {"none", "", "", L, nullptr, nullptr, "Unknown provider \"none\""},
        {"elevenlabs", "m", "", L, nullptr, nullptr, "ElevenLabs can't translate"},
        {"openrouter", "m", "", T, nullptr, nullptr, "OpenRouter can't transcribe"},
        {"deepseek", "", "", T, nullptr, nullptr, "DeepSeek can't transcribe"},
        {"openrouter", "", "", L, nullptr, nullptr, "Choose a model for OpenRouter"},
        {"ollama", " \t ", "", L, nullptr, nullptr, "Choose a model for Ollama (on this computer)"},
        {"custom", "", "", T, nullptr, nullptr, "Choose a model for Custom (OpenAI-compatible)"},
        {"custom", "m", "", L, nullptr, nullptr, "Enter the server address for the custom provider"},
        {"custom", "m", "   ", L, nullptr, nullptr, "Enter the server address for the custom provider"},
        {"custom", "m", " // ", L, nullptr, nullptr, "Enter the server address for the custom provider"},
        {"custom", "m", "http://127.0.0.1:1", L, "ORVANTA_CUSTOM_BASE_URL", " ",
         "Enter the server address for the custom provider"},
        {"openai", "", "", T, "ORVANTA_OPENAI_BASE_URL", "",
         "Enter the server address for the custom provider"},
        {"gemini", "", "", T, "ORVANTA_GEMINI_BASE_URL", "  ",
         "Enter the server address for the custom provider"},
        {"gemini", "", "", L, nullptr, nullptr, "gemini needs an API key"},
        {"xai", "", "", T, "XAI_API_KEY", "   ", "xai needs an API key"},
    };
    for (const auto& c : cases) {
        // `ScopedEnv` lives in the optional, so the variable is restored at the end of each
        // iteration and never leaks into the next case.
        std::optional<ScopedEnv> env;
        if (c.variable) env.emplace(c.variable, c.value);
        const auto resolved = providers::resolve(c.id, c.model, c.base_url, c.role, secrets);
        ASSERT_FALSE(resolved) << c.message;
        EXPECT_EQ(resolved.error().display(), c.message);
        // Only the missing-key failure has the `MissingKey` kind; every other failure is a
        // `Config` error.
        const bool missing_key = c.message.ends_with(" needs an API key");
        EXPECT_EQ(resolved.error().is<Error::MissingKey>(), missing_key) << c.message;
        EXPECT_EQ(resolved.error().is<Error::Config>(), !missing_key) << c.message;
    }
}

TEST_F(Resolve, PicksModelAddressAndKey)
{
    struct Case
    {
        std::string_view id, model, base_url;
        Role role;
        const char* variable;
        const char* value;
        std::string_view want_model, want_base;
        std::optional<std::string> want_key;
    };
    const Case cases[] = {
        {"openai", "", "", T, nullptr, nullptr, "whisper-1", "https://api.openai.com/v1", "sk-openai"},
        {"openai", "", "", L, nullptr, nullptr, "gpt-5-mini", "https://api.openai.com/v1", "sk-openai"},
        {"openai", " gpt-x ", "http://127.0.0.1:9/v1", L, nullptr, nullptr, "gpt-x",
         "https://api.openai.com/v1", "sk-openai"},
        {"openai", "", "http://127.0.0.1:9/v1", T, "ORVANTA_OPENAI_BASE_URL", " http://127.0.0.1:7/v1/ ",
         "whisper-1", "http://127.0.0.1:7/v1", "sk-openai"},
        {"openrouter", "  vendor/model  ", "", L, nullptr, nullptr, "vendor/model",
         "https://openrouter.ai/api/v1", "sk-router"},
        {"elevenlabs", "", "", T, nullptr, nullptr, "scribe_v2", "https://api.elevenlabs.io/v1", "sk-eleven"},
        {"deepseek", "", "", L, nullptr, nullptr, "deepseek-flash", "https://api.deepseek.com", "sk-deep"},
        {"deepseek", "", "", L, "ORVANTA_DEEPSEEK_BASE_URL", "http://\xff", "deepseek-flash",
         "https://api.deepseek.com", "sk-deep"}, // not text: as if unset
        {"xai", "", "", T, "XAI_API_KEY", " sk-env ", "grok-voice-transcribe-2.0", "https://api.x.ai/v1",
         "sk-env"},
        {"ollama", "llama3", "http://127.0.0.1:9", L, nullptr, nullptr, "llama3", "http://localhost:11434/v1",
         std::nullopt},
        {"custom", "m", " http://127.0.0.1:8080/v1// ", T, nullptr, nullptr, "m", "http://127.0.0.1:8080/v1",
         "sk-own"},
        {"custom", "m", "http://127.0.0.1:1", L, "ORVANTA_CUSTOM_BASE_URL", "http://127.0.0.1:2/", "m",
         "http://127.0.0.1:2", "sk-own"},
    };
    for (const auto& c : cases) {
        std::optional<ScopedEnv> env;
        if (c.variable) env.emplace(c.variable, c.value);
        const auto resolved = providers::resolve(c.id, c.model, c.base_url, c.role, secrets);
        ASSERT_TRUE(resolved) << c.id << ": " << resolved.error().display();
        EXPECT_EQ(resolved->model, c.want_model) << c.id;
        EXPECT_EQ(resolved->base_url, c.want_base) << c.id;
        EXPECT_EQ(resolved->key, c.want_key) << c.id;
        // The resolved provider is the catalogue entry itself, not a copy.
        EXPECT_EQ(resolved->provider, providers::find(c.id));
    }
}

} // namespace
} // namespace orvanta
