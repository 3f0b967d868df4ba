#pragma once

// The settings as `settings` shows and changes them: the preferences, the
// translation tuning and where keys are kept, by their field names, each
// value as text.

#include "facade/core.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::cli {

struct Settings
{
    Preferences preferences;
    Tuning tuning;
    std::string key_store; // "keyring" or "file"
};

// The ten preference fields in their order, "keep_original" as "true" or
// "false".
std::vector<std::pair<std::string_view, std::string>> preference_fields(const Preferences& preferences);

// The preference fields, then "concurrency", "reasoning_effort" and
// "key_store".
std::vector<std::pair<std::string_view, std::string>> setting_fields(const Settings& settings);

// Each field with the values it takes, for Tab completion; empty where any
// text of its kind will do (a model, a language, an address, a number).
std::vector<std::pair<std::string, std::vector<std::string>>>
setting_choices(const std::vector<ProviderInfo>& catalogue);

// Sets one field from text, checking what can be checked now rather than
// leaving it to the next job: provider fields must name a service of the
// catalogue that can do that work, `language` must be a language code,
// `custom_url` an http(s) address, `concurrency` a whole number from 1,
// `reasoning_effort` one the services take, `layout` readable or classic
// and `key_store` keyring or file (each in any case), a boolean any spelling of yes or no. A new
// transcription or translation service clears that work's model, which would
// mean nothing to it. The error says what is wrong and what would do.
std::expected<void, std::string> set_setting(Settings& settings, std::string_view field,
                                             std::string_view value,
                                             const std::vector<ProviderInfo>& catalogue);

// The id of `ids` that `typed` names, in any case, as the catalogue spells
// it; otherwise the hint a refusal adds, " Did you mean "xai"?" for a near
// miss, or nothing.
std::expected<std::string, std::string> typed_id(std::string_view typed, const std::vector<std::string>& ids);

// Sets one preference field, as `set_setting` does.
std::expected<void, std::string> set_preference(Preferences& preferences, std::string_view field,
                                                std::string_view value,
                                                const std::vector<ProviderInfo>& catalogue);

} // namespace orvanta::cli
