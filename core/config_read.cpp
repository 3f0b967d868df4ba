/*
 * Parses the settings text with toml++ and reads each known section into a `Config` that starts
 * from its defaults, walking `each_field` with a `FieldReader` for each table. All readers share
 * one `Problem`. Once it holds an error, every later lookup returns nothing and leaves its field
 * alone, so only the first fault is reported. `read_config` reads the sections in a fixed order,
 * ending with the watch folders. `unknown_in` is a separate pass that assumes the document has
 * already read without a problem.
 */
#include "core/config_read.hpp"

#include "core/config_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace orvanta::config_file {

namespace fs = std::filesystem;

namespace {

// Fills the fields of one section from its table: a missing key keeps the
// field's default, a key of another type is a problem.
class FieldReader
{
  public:
    // Keeps references to the table and the problem, so both must outlive the reader.
    FieldReader(const toml::table& table, std::string section, Problem& problem)
        : table_(table), section_(std::move(section)), problem_(problem)
    {
    }

    void operator()(std::string_view key, std::string& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, fs::path& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, std::optional<fs::path>& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, bool& field)
    {
        if (auto value = get<bool>(key, "expected a boolean")) field = *value;
    }
    void operator()(std::string_view key, std::vector<std::string>& field)
    {
        // Checks for an earlier problem before the lookup, as `get` does, because this overload
        // does not use `get`.
        const toml::node* node = problem_.found() ? nullptr : table_.get(key);
        if (!node) return;
        const toml::array* array = node->as_array();
        std::vector<std::string> values;
        // Stops at the first element that is not exactly a string. For example, `["srt", 1]`
        // leaves `values` shorter than the array and fails. `[]` gives an empty list.
        for (std::size_t i = 0; array && i < array->size(); ++i) {
            const auto value = array->get(i)->value_exact<std::string>();
            if (!value) break;
            values.push_back(*value);
        }
        if (!array || values.size() != array->size()) return fail(key, "expected a list of strings");
        field = std::move(values);
    }
    void operator()(std::string_view key, CueLayout& field)
    {
        auto value = get<std::string>(key, "expected a string");
        if (!value) return;
        // `layout_named` returns nothing for a name it does not know, such as "compact", and that
        // becomes the message.
        if (auto layout = layout_named(*value))
            field = *layout;
        else
            fail(key, "expected \"readable\" or \"classic\", not \"" + *value + "\"");
    }
    void operator()(std::string_view key, std::uint64_t& field)
    {
        constexpr std::string_view expected = "expected a non-negative integer";
        // TOML integers are signed 64-bit, so the value is read as `int64_t` and negatives are
        // refused. `concurrency = 8` gives 8, while `-1` and `8.0` both fail.
        auto value = get<std::int64_t>(key, expected);
        if (value && *value < 0)
            fail(key, expected);
        else if (value)
            field = static_cast<std::uint64_t>(*value);
    }

  private:
    template <class T>
    std::optional<T> get(std::string_view key, std::string_view expected)
    {
        // An absent key returns nothing without a failure, so the field keeps its default.
        const toml::node* node = problem_.found() ? nullptr : table_.get(key);
        if (!node) return std::nullopt;
        // Exact types only: toml++ would otherwise turn 8.0 into 8 or 1 into true.
        auto value = node->value_exact<T>();
        // The empty optional is still returned after the failure, so the caller leaves the field
        // unchanged.
        if (!value) fail(key, expected);
        return value;
    }

    void fail(std::string_view key, std::string_view what) { problem_.set(section_, key, what); }

    const toml::table& table_;
    std::string section_;
    Problem& problem_;
};

template <class Section>
void read_section(const toml::table& root, std::string_view name, Section& section, Problem& problem)
{
    const toml::node* node = root.get(name);
    // A missing section keeps every default.
    if (!node || problem.found()) return;
    const toml::table* table = node->as_table();
    // For example, `transcribe = 5` gives "transcribe: expected a table".
    if (!table) return problem.set(name, "expected a table");
    FieldReader read(*table, std::string(name), problem);
    each_field(section, read);
}

// [[watch]] tables, or `watch = []` for none.
void read_watch(const toml::table& root, std::vector<WatchFolder>& folders, Problem& problem)
{
    const toml::node* node = root.get("watch");
    if (!node || problem.found()) return;
    const toml::array* array = node->as_array();
    if (!array) return problem.set("watch", "expected an array of tables");
    // Indices count from 0, so the first folder is named "watch[0]".
    for (std::size_t i = 0; i < array->size() && !problem.found(); ++i) {
        const toml::table* table = array->get(i)->as_table();
        if (!table) return problem.set(watch_name(i), "expected a table");
        // `path` is the only required key; the other folder keys keep their defaults. A folder
        // pushed after a later problem does no harm, because `read_config` then returns only the
        // error.
        if (!table->contains("path")) return problem.set(watch_name(i), "missing field `path`");
        WatchFolder folder;
        FieldReader read(*table, watch_name(i), problem);
        each_field(folder, read);
        folders.push_back(std::move(folder));
    }
}

// The keys of one table that its section does not read.
template <class Section>
void add_unknown(const toml::table& table, const std::string& name, std::vector<std::string>& unknown)
{
    std::vector<std::string_view> known;
    auto collect = [&known](std::string_view key, const auto&) { known.push_back(key); };
    // A default section is visited only to collect its key names; its values are ignored.
    const Section section;
    each_field(section, collect);
    // For example, `[transcribe]` holding `provder = "x"` adds "transcribe.provder".
    for (const auto& [key, value] : table)
        if (std::ranges::find(known, key.str()) == known.end())
            unknown.push_back(name + "." + std::string(key.str()));
}

std::string describe(const toml::parse_error& error)
{
    const auto& at = error.source().begin;
    return std::string(error.description()) + " (line " + std::to_string(at.line) + ", column " +
           std::to_string(at.column) + ")";
}

} // namespace

std::vector<std::string> unknown_in(const toml::table& root)
{
    std::vector<std::string> unknown;
    for (const auto& [key, value] : root) {
        const std::string name(key.str());
        // Dereferences `as_table` on the precondition that the document read without a problem,
        // which makes each known section a table.
        if (name == "transcribe")
            add_unknown<TranscribeConfig>(*value.as_table(), name, unknown);
        else if (name == "translate")
            add_unknown<TranslateConfig>(*value.as_table(), name, unknown);
        else if (name == "output")
            add_unknown<OutputConfig>(*value.as_table(), name, unknown);
        else if (name == "keys")
            add_unknown<KeysConfig>(*value.as_table(), name, unknown);
        else if (name != "watch")
            unknown.push_back(name);
    }
    // `watch = []` adds nothing. Each element is a table by the same precondition.
    if (const auto* folders = root.get_as<toml::array>("watch"))
        for (std::size_t i = 0; i < folders->size(); ++i)
            add_unknown<WatchFolder>(*folders->get(i)->as_table(), watch_name(i), unknown);
    return unknown;
}

std::expected<toml::table, std::string> parse_document(std::string_view text)
{
    try {
        // A syntax error thrown by toml++ is turned into its description plus line and column.
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(describe(error));
    }
}

std::expected<Config, std::string> read_config(const toml::table& root)
{
    Config config;
    Problem problem;
    // Because the first problem wins, an error in `transcribe` hides any error found later in
    // `watch`.
    read_section(root, "transcribe", config.transcribe, problem);
    read_section(root, "translate", config.translate, problem);
    read_section(root, "output", config.output, problem);
    read_section(root, "keys", config.keys, problem);
    read_watch(root, config.watch, problem);
    if (problem.found()) return std::unexpected(problem.text());
    return config;
}

std::expected<Config, std::string> from_toml(std::string_view text)
{
    const auto document = parse_document(text);
    if (!document) return std::unexpected(document.error());
    return read_config(*document);
}

} // namespace orvanta::config_file
