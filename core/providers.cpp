/*
 * Turns a provider id, model and address setting into a `Resolved` value, using a fixed table of
 * eight entries. `find` scans that table by exact id. `settle` relies on it to pick the model and
 * base address for a role, and refuses with a configuration error that names the setting to
 * change. `resolve` runs `settle` and then adds the key from `Secrets`, so `settle` alone is
 * enough when no key is wanted.
 */
#include "core/providers.hpp"

#include "core/text.hpp"

#include <array>

namespace orvanta::providers {

namespace {

// A nullopt model means the entry cannot do that role; an empty model means it can, but the user
// must choose one. An empty base address has to come from the setting or the environment.
constexpr std::array<Provider, 8> entries{{
    {"elevenlabs", "ElevenLabs", "https://elevenlabs.io/app/settings/api-keys",
     "https://elevenlabs.io/app/sign-up", "https://api.elevenlabs.io/v1", "scribe_v2", std::nullopt, true},
    {"xai", "xAI", "https://console.x.ai", "", "https://api.x.ai/v1", "grok-voice-transcribe-2.0", "grok-4.5",
     true},
    {"gemini", "Google Gemini", "https://aistudio.google.com/apikey", "",
     "https://generativelanguage.googleapis.com/v1beta", "gemini-flash-latest", "gemini-flash-latest", true},
    {"openai", "OpenAI", "https://platform.openai.com/api-keys", "", "https://api.openai.com/v1", "whisper-1",
     "gpt-5-mini", true},
    {"deepseek", "DeepSeek", "https://platform.deepseek.com/api_keys", "", "https://api.deepseek.com",
     std::nullopt, "deepseek-flash", true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/keys", "", "https://openrouter.ai/api/v1",
     std::nullopt, "", true},
    {"ollama", "Ollama (on this computer)", "https://ollama.com/download", "", "http://localhost:11434/v1",
     std::nullopt, "", false},
    {"custom", "Custom (OpenAI-compatible)", "", "", "", "", "", false},
}};

// The environment variable wins for every provider; otherwise only the
// custom provider takes the user's address.
std::string base_address(const Provider& provider, std::string_view setting)
{
    // For example, id "custom" reads ORVANTA_CUSTOM_BASE_URL.
    const auto variable = "ORVANTA_" + text::ascii_upper(provider.id) + "_BASE_URL";
    // A set variable wins even if it trims to nothing; `settle` then refuses the empty address.
    if (auto value = text::env_value(variable.c_str())) return std::string(text::trim(*value));
    if (provider.id == "custom") return std::string(text::trim(setting));
    // Every entry other than "custom" ignores the user's setting, even a non-empty one.
    return std::string(provider.base_url);
}

} // namespace

std::span<const Provider> catalogue()
{
    // The span views a namespace-scope array, so it stays valid for the whole program.
    return entries;
}

const Provider* find(std::string_view id)
{
    for (const auto& provider : entries)
        if (provider.id == id) return &provider;
    return nullptr;
}

Result<Resolved> settle(std::string_view id, std::string_view model, std::string_view base_url, Role role)
{
    // Each refusal names the key that fixes it, so front ends can say how.
    const std::string section = role == Role::Transcription ? "transcribe." : "translate.";
    const Provider* provider = find(id);
    if (!provider)
        return std::unexpected(
            Error::config("Unknown provider \"" + std::string(id) + "\"", section + "provider"));
    const std::string name(provider->name);

    const auto& default_model =
        role == Role::Transcription ? provider->transcribe_model : provider->translate_model;
    const char* verb = role == Role::Transcription ? "transcribe" : "translate";
    // An entry whose model for this role is nullopt, such as "deepseek" for transcription, is
    // refused under the "provider" key.
    if (!default_model) return std::unexpected(Error::config(name + " can't " + verb, section + "provider"));

    std::string chosen(text::trim(model));
    if (chosen.empty()) chosen = *default_model;
    // For example, "openrouter" has an empty default model, so it needs a model from the user.
    if (chosen.empty())
        return std::unexpected(Error::config("Choose a model for " + name, section + "model"));

    // Slashes go before the emptiness check, so an address of only "/"
    // never becomes an empty base for the clients to build on.
    std::string address = base_address(*provider, base_url);
    while (address.ends_with('/')) address.pop_back();
    if (address.empty())
        return std::unexpected(
            Error::config("Enter the server address for the custom provider", section + "base_url"));

    // The key stays empty here; `resolve` fills it in.
    return Resolved{std::move(chosen), std::move(address), std::nullopt, provider};
}

Result<Resolved> resolve(std::string_view id, std::string_view model, std::string_view base_url, Role role,
                         const Secrets& secrets)
{
    auto resolved = settle(id, model, base_url, role);
    if (!resolved) return resolved;
    const auto& provider = *resolved->provider;
    // The key is looked up by id even when the provider needs none.
    resolved->key = secrets.get(provider.id);
    // Entries with `needs_key` false ("ollama", "custom") pass without a key.
    if (provider.needs_key && !resolved->key)
        return std::unexpected(Error::missing_key(std::string(provider.id)));
    return resolved;
}

} // namespace orvanta::providers
