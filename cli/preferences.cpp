/*
 * Reads and changes the CLI's settings by field name, each value as text. Two tables of member
 * pointers map names to the text and boolean fields of Preferences, and named constants cover
 * layout, formats and the fields that only Settings has. preference_fields and setting_fields turn
 * a struct into ordered name and text pairs, which setting_choices and the unknown-setting message
 * reuse for their names. set_setting handles tuning and key store and hands the rest to
 * set_preference, which parses and checks the text; for text fields it edits a copy, confirms the
 * value would read back from config.toml unchanged, and only then commits it.
 */
#include "preferences.hpp"

#include "facade/text.hpp"
#include "rules/preferences.hpp"
#include "rules/texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

namespace orvanta::cli {

namespace {

using Outcome = std::expected<void, std::string>;

// Binds a field name to a std::string member of Preferences, so one lookup by name both validates
// the field and reaches its storage.
struct TextField
{
    std::string_view name;
    std::string Preferences::*member;
};

// This order is the order preference_fields lists the text fields in, and read_back_as_set
// compares entries by that position.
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

// The same binding for boolean members; parse_bool supplies their values.
struct FlagField
{
    std::string_view name;
    bool Preferences::*member;
};

constexpr std::array<FlagField, 3> flag_fields = {{
    {"keep_original", &Preferences::keep_original},
    {"language_in_name", &Preferences::language_in_name},
    {"bilingual", &Preferences::bilingual},
}};

// Names of fields without a member-pointer entry, each handled by its own branch in set_setting or
// set_preference.
constexpr std::string_view layout = "layout";
constexpr std::string_view formats = "formats";
constexpr std::string_view concurrency = "concurrency";
constexpr std::string_view reasoning_effort = "reasoning_effort";
// The empty effort is accepted and is listed last in completions; the refusal text shows it as ""
// (not sent).
constexpr std::string_view efforts[] = {"low", "medium", "high", ""};
constexpr std::string_view layouts[] = {"readable", "classic"};
constexpr std::string_view key_store = "key_store";
constexpr std::string_view key_stores[] = {"keyring", "file"};

// Joins with ", ", e.g. {"srt", "vtt"} gives "srt, vtt"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// Wraps the text in double quotes as it stands, without escaping anything, for refusal messages.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Shorthand for a failed Outcome carrying the message.
Outcome refuse(std::string message)
{
    return std::unexpected(std::move(message));
}

// The ids a provider field accepts, besides the special values given.
std::vector<std::string> choices(std::string_view field, const std::vector<ProviderInfo>& catalogue)
{
    // Special values go first: "none" for translate_provider, the empty id for fallback_provider;
    // check_provider expects the empty one at the front to show it as "" (none).
    std::vector<std::string> ids;
    if (field == "translate_provider") ids.push_back("none");
    if (field == "fallback_provider") ids.push_back("");
    // transcribe_provider takes services that transcribe; every other field name passed here takes
    // services that translate.
    for (const auto& provider : catalogue)
        if (field == "transcribe_provider" ? provider.transcribes : provider.translates)
            ids.push_back(provider.id);
    return ids;
}

std::expected<std::string, std::string> check_provider(std::string_view field, std::string_view value,
                                                       const std::vector<ProviderInfo>& catalogue)
{
    // Matching ignores case but returns the catalogue's own spelling, so a differently cased entry
    // is stored as the catalogue writes it.
    const auto allowed = choices(field, catalogue);
    auto id = typed_id(value, allowed);
    if (id) return id;
    auto shown = allowed;
    if (shown.front().empty()) shown.front() = "\"\" (none)";
    // id.error() is either empty or a " Did you mean ...?" hint, which sits between the refusal
    // and the list of choices.
    return std::unexpected(std::string(field) + " cannot be " + quoted(value) + "." + id.error() +
                           " Choose one of: " + joined(shown));
}

Outcome check_language(std::string_view value)
{
    // The check is on the lower-cased value, so "JA" passes here, and set_text then stores it
    // lower-cased.
    if (Core::is_language_code(utf8::ascii_lower(value))) return {};
    std::string message =
        "language is the spoken language's two-letter code, such as \"ja\" or \"en\", not " + quoted(value);
    // When Core::language_code finds a code for the typed text, the refusal names that code as the
    // one to use.
    if (const auto code = Core::language_code(std::string(value)))
        message += ". For " + std::string(value) + " use " + quoted(*code);
    return refuse(message);
}

// Empty clears the address; anything else must be one a client can reach.
Outcome check_address(std::string_view value)
{
    const auto address = utf8::ascii_lower(value);
    for (std::string_view scheme : {"http://", "https://"})
        if (address.starts_with(scheme) && address.size() > scheme.size()) return {};
    // An empty value is accepted and stores an empty address.
    if (value.empty()) return {};
    return refuse("custom_url must be an http:// or https:// address, not " + quoted(value));
}

// One of a few words, in any case, kept lower case; the refusal lists them
// as `listed` says.
std::expected<std::string, std::string> parse_word(std::string_view field, std::string_view value,
                                                   std::span<const std::string_view> words,
                                                   std::string_view listed)
{
    // The stored word is the lower-cased one, so "Classic" is saved as "classic".
    auto word = utf8::ascii_lower(value);
    if (std::ranges::find(words, word) != words.end()) return word;
    return std::unexpected(std::string(field) + " must be " + std::string(listed) + ", not " + quoted(value));
}

std::expected<bool, std::string> parse_bool(std::string_view field, std::string_view value)
{
    // Accepted in any case: "Yes" and "ON" both give true, "0" gives false; anything else is
    // refused with the field's name.
    static constexpr std::string_view yes[] = {"true", "yes", "on", "1"};
    static constexpr std::string_view no[] = {"false", "no", "off", "0"};
    const auto word = utf8::ascii_lower(value);
    if (std::ranges::find(yes, word) != std::end(yes)) return true;
    if (std::ranges::find(no, word) != std::end(no)) return false;
    return std::unexpected(std::string(field) + " must be true or false, not " + quoted(value));
}

// "srt, vtt" or "srt vtt": each a known format in any case, each once, at
// least one.
std::expected<std::vector<std::string>, std::string> parse_formats(std::string_view value)
{
    const auto known = Core::subtitle_formats();
    std::vector<std::string> chosen;
    std::string word;
    // take consumes the word gathered so far: empty words from repeated separators are ignored, an
    // unknown name ends the parse with a refusal quoting the word as typed, and a name already
    // chosen is dropped, so "srt, SRT vtt" gives srt, vtt in first-seen order.
    const auto take = [&]() -> Outcome {
        if (word.empty()) return {};
        auto name = utf8::ascii_lower(word);
        if (std::ranges::find(known, name) == known.end())
            return refuse(std::string(formats) + " must be a list of " + rules::listed(known) + ", not " +
                          quoted(word));
        word.clear();
        if (std::ranges::find(chosen, name) == chosen.end()) chosen.push_back(std::move(name));
        return {};
    };
    // Commas and spaces are both separators and may be mixed or repeated.
    for (const char c : value) {
        if (c != ',' && c != ' ') {
            word += c;
        } else if (auto taken = take(); !taken) {
            return std::unexpected(taken.error());
        }
    }
    // The last word has no separator after it, so it is taken once the loop ends.
    if (auto taken = take(); !taken) return std::unexpected(taken.error());
    // A value that is empty or holds only separators reaches here with no format chosen.
    if (chosen.empty()) return std::unexpected("formats must name at least one of srt, vtt and ass");
    return chosen;
}

std::expected<std::uint64_t, std::string> parse_concurrency(std::string_view value)
{
    std::uint64_t number = 0;
    const auto end = value.data() + value.size();
    // from_chars reads digits only, so a sign, a leading space, trailing text such as "4x", an
    // empty value or a number past the uint64 range all fail, and "0" fails the lower bound.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || stop != end || number < 1)
        return std::unexpected("concurrency must be a whole number from 1 up, not " + quoted(value));
    return number;
}

Outcome set_text(Preferences& preferences, const TextField& field, std::string_view value,
                 const std::vector<ProviderInfo>& catalogue)
{
    // Starts from the value as typed; the provider and language branches replace it with their
    // normalised form, while custom_url keeps it unchanged.
    std::string text(value);
    if (field.name.ends_with("_provider")) {
        auto id = check_provider(field.name, value, catalogue);
        if (!id) return refuse(id.error());
        text = std::move(*id);
    } else if (field.name == "language") {
        if (auto checked = check_language(value); !checked) return checked;
        text = utf8::ascii_lower(value);
    } else if (field.name == "custom_url") {
        if (auto checked = check_address(value); !checked) return checked;
    }
    // Edited as the settings window edits: a new service clears its model.
    auto after = preferences;
    // Writes through the member pointer into a copy, so rules::edited receives both the old and
    // the new preferences.
    after.*field.member = std::move(text);
    // preferences becomes what rules::edited returns, not the edited copy itself.
    preferences = rules::edited(preferences, std::move(after));
    return {};
}

// What config.toml would not give back as set (a blank language reads as
// the default) is refused, so that the change printed is the one made.
Outcome read_back_as_set(const Preferences& preferences, std::string_view field)
{
    // Core::as_read_back gives the preferences as config.toml would return them; both lists come
    // from preference_fields, so entries line up by index and only the named field's text is
    // compared.
    const auto set = preference_fields(preferences);
    const auto read = preference_fields(Core::as_read_back(preferences));
    for (std::size_t i = 0; i < set.size(); ++i)
        if (set[i].first == field && set[i].second != read[i].second)
            return refuse(std::string(field) + " cannot be " + quoted(set[i].second) +
                          ": it would read back as " + quoted(read[i].second));
    return {};
}

// Takes every setting name from setting_fields of a default Settings; only the names are kept, for
// the unknown-setting message.
std::vector<std::string> field_names()
{
    std::vector<std::string> names;
    for (const auto& [name, _] : setting_fields({})) names.emplace_back(name);
    return names;
}

} // namespace

// Text fields come first in table order, then keep_original, layout, formats joined with ", ",
// language_in_name and bilingual; setting_fields and read_back_as_set depend on this order.
std::vector<std::pair<std::string_view, std::string>> preference_fields(const Preferences& preferences)
{
    std::vector<std::pair<std::string_view, std::string>> fields;
    for (const auto& field : text_fields) fields.emplace_back(field.name, preferences.*field.member);
    // Adds a boolean field as "true" or "false"; each name passed must be in flag_fields, because
    // the found entry is used directly.
    const auto flag = [&](std::string_view name) {
        const auto& field = *std::ranges::find(flag_fields, name, &FlagField::name);
        fields.emplace_back(field.name, preferences.*field.member ? "true" : "false");
    };
    flag("keep_original");
    fields.emplace_back(layout, preferences.layout);
    fields.emplace_back(formats, joined(preferences.formats));
    flag("language_in_name");
    flag("bilingual");
    return fields;
}

// Appends the three Settings-only fields after the preferences, concurrency as its decimal number.
std::vector<std::pair<std::string_view, std::string>> setting_fields(const Settings& settings)
{
    auto fields = preference_fields(settings.preferences);
    fields.emplace_back(concurrency, std::to_string(settings.tuning.concurrency));
    fields.emplace_back(reasoning_effort, settings.tuning.reasoning_effort);
    fields.emplace_back(key_store, settings.key_store);
    return fields;
}

std::vector<std::pair<std::string, std::vector<std::string>>>
setting_choices(const std::vector<ProviderInfo>& catalogue)
{
    // Copies a constant word list into owned strings for the result.
    const auto listed = [](std::span<const std::string_view> words) {
        return std::vector<std::string>(words.begin(), words.end());
    };
    static constexpr std::string_view booleans[] = {"true", "false"};
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    // Names come from a default Settings, so the list follows setting_fields' order; the values in
    // that default are not used.
    for (const auto& [name, _] : setting_fields({})) {
        std::vector<std::string> values;
        // Fields no branch matches, such as the models, language, custom_url and concurrency, keep
        // an empty list.
        if (name.ends_with("_provider"))
            values = choices(name, catalogue);
        else if (std::ranges::find(flag_fields, name, &FlagField::name) != flag_fields.end())
            values = listed(booleans);
        else if (name == layout)
            values = listed(layouts);
        else if (name == formats)
            values = Core::subtitle_formats();
        else if (name == reasoning_effort)
            values = listed(efforts);
        else if (name == key_store)
            values = listed(key_stores);
        out.emplace_back(name, std::move(values));
    }
    return out;
}

// Each branch parses into a local first and writes the setting only on success, so a refusal
// leaves settings unchanged.
std::expected<void, std::string> set_setting(Settings& settings, std::string_view field,
                                             std::string_view value,
                                             const std::vector<ProviderInfo>& catalogue)
{
    if (field == concurrency) {
        auto number = parse_concurrency(value);
        if (!number) return refuse(number.error());
        settings.tuning.concurrency = *number;
        return {};
    }
    if (field == reasoning_effort) {
        auto effort = parse_word(field, value, efforts, "low, medium, high or \"\" (not sent)");
        if (!effort) return refuse(effort.error());
        settings.tuning.reasoning_effort = std::move(*effort);
        return {};
    }
    if (field == key_store) {
        auto store = parse_word(field, value, key_stores, "keyring or file");
        if (!store) return refuse(store.error());
        settings.key_store = std::move(*store);
        return {};
    }
    // Any other name, known or not, goes to set_preference, which also produces the
    // unknown-setting message.
    return set_preference(settings.preferences, field, value, catalogue);
}

std::expected<void, std::string> set_preference(Preferences& preferences, std::string_view field,
                                                std::string_view value,
                                                const std::vector<ProviderInfo>& catalogue)
{
    // Booleans, formats and layout are written straight in once parsed; only text fields go
    // through the copy and the read-back check below.
    if (const auto* flag = std::ranges::find(flag_fields, field, &FlagField::name);
        flag != flag_fields.end()) {
        auto on = parse_bool(field, value);
        if (!on) return refuse(on.error());
        preferences.*flag->member = *on;
        return {};
    }
    if (field == formats) {
        auto chosen = parse_formats(value);
        if (!chosen) return refuse(chosen.error());
        preferences.formats = std::move(*chosen);
        return {};
    }
    if (field == layout) {
        auto word = parse_word(field, value, layouts, "readable or classic");
        if (!word) return refuse(word.error());
        preferences.layout = std::move(*word);
        return {};
    }
    // The unknown-setting message lists every setting name, Settings-only ones included, because
    // set_setting sends each unmatched name here.
    const auto* text = std::ranges::find(text_fields, field, &TextField::name);
    if (text == text_fields.end())
        return refuse("Unknown setting " + quoted(field) + ". Settings: " + joined(field_names()));
    // The change is made on a copy and committed only after both the edit and the read-back check
    // succeed, so a refusal leaves preferences as they were.
    auto after = preferences;
    if (auto set = set_text(after, *text, value, catalogue); !set) return set;
    if (auto kept = read_back_as_set(after, field); !kept) return kept;
    preferences = std::move(after);
    return {};
}

std::expected<std::string, std::string> typed_id(std::string_view typed, const std::vector<std::string>& ids)
{
    // Each id is compared lower-cased with the lower-cased typed text; the first match wins and is
    // returned in its own spelling.
    const auto lower = utf8::ascii_lower(typed);
    for (const auto& id : ids)
        if (utf8::ascii_lower(id) == lower) return id;
    // No hint is sought for empty input; otherwise rules::near_miss may offer a close id, which
    // the hint quotes.
    const auto near = typed.empty() ? std::nullopt : rules::near_miss(typed, ids);
    return std::unexpected(near ? " Did you mean " + quoted(*near) + "?" : std::string());
}

} // namespace orvanta::cli
