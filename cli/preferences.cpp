#include "preferences.hpp"

#include <algorithm>
#include <array>

namespace orvanta::cli {

namespace {

struct TextField
{
    std::string_view name;
    std::string Preferences::*member;
};

constexpr std::array<TextField, 8> text_fields = {{
    {"transcribe_provider", &Preferences::transcribe_provider},
    {"transcribe_model", &Preferences::transcribe_model},
    {"language", &Preferences::language},
    {"translate_provider", &Preferences::translate_provider},
    {"translate_model", &Preferences::translate_model},
    {"target_language", &Preferences::target_language},
    {"fallback_provider", &Preferences::fallback_provider},
    {"custom_url", &Preferences::custom_url},
}};

constexpr std::string_view keep_original = "keep_original";

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// The ids a provider field accepts, besides the special values given.
std::vector<std::string> choices(std::string_view field, const std::vector<ProviderInfo>& catalogue)
{
    std::vector<std::string> ids;
    if (field == "translate_provider") ids.push_back("none");
    if (field == "fallback_provider") ids.push_back("");
    for (const auto& provider : catalogue)
        if (field == "transcribe_provider" ? provider.transcribes : provider.translates)
            ids.push_back(provider.id);
    return ids;
}

std::expected<bool, std::string> parse_bool(std::string_view value)
{
    static constexpr std::string_view yes[] = {"true", "yes", "on", "1"};
    static constexpr std::string_view no[] = {"false", "no", "off", "0"};
    if (std::ranges::find(yes, value) != std::end(yes)) return true;
    if (std::ranges::find(no, value) != std::end(no)) return false;
    return std::unexpected("keep_original must be true or false, not \"" + std::string(value) + "\"");
}

} // namespace

std::vector<std::pair<std::string_view, std::string>> preference_fields(const Preferences& preferences)
{
    std::vector<std::pair<std::string_view, std::string>> fields;
    for (const auto& field : text_fields) fields.emplace_back(field.name, preferences.*field.member);
    fields.emplace_back(keep_original, preferences.keep_original ? "true" : "false");
    return fields;
}

std::expected<void, std::string> set_preference(Preferences& preferences, std::string_view field,
                                                std::string_view value,
                                                const std::vector<ProviderInfo>& catalogue)
{
    if (field == keep_original) {
        auto flag = parse_bool(value);
        if (!flag) return std::unexpected(flag.error());
        preferences.keep_original = *flag;
        return {};
    }
    const auto* text = std::ranges::find(text_fields, field, &TextField::name);
    if (text == text_fields.end()) {
        std::vector<std::string> names;
        for (const auto& [name, _] : preference_fields(preferences)) names.emplace_back(name);
        return std::unexpected("Unknown setting \"" + std::string(field) + "\". Settings: " + joined(names));
    }
    if (field.ends_with("_provider")) {
        const auto allowed = choices(field, catalogue);
        if (std::ranges::find(allowed, value) == allowed.end()) {
            auto shown = allowed;
            if (shown.front().empty()) shown.front() = "\"\" (none)";
            return std::unexpected(std::string(field) + " cannot be \"" + std::string(value) +
                                   "\". Choose one of: " + joined(shown));
        }
    }
    preferences.*text->member = std::string(value);
    return {};
}

} // namespace orvanta::cli
