/*
 * Turns a `Config` into a `Layout`. Each section becomes a list of key and value-text pairs in
 * `each_field` order, and each watch folder gets its own pair list. The first value TOML cannot
 * hold is reported by its dotted key. `to_toml` writes a whole file from a layout. `key_line`,
 * `add_table`, `table_header` and `add_watch_tables` format the lines, and the line-by-line
 * updater also uses them for the lines it inserts.
 */
#include "core/config_write.hpp"

#include "core/config_fields.hpp"
#include "core/text.hpp"
#include "core/toml_text.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>

namespace orvanta::config_file {

namespace fs = std::filesystem;

namespace {

// Formats the fields of one table in their written order, noting the first
// value TOML cannot hold.
class FieldWriter
{
  public:
    FieldWriter(std::string section, Problem& problem) : section_(std::move(section)), problem_(problem) {}

    void operator()(std::string_view key, const std::string& value)
    {
        // toml++ would copy invalid bytes through, and the next load would fail.
        if (!text::is_valid_utf8(value)) return fail(key, "not valid UTF-8");
        fields.push_back({key, toml_text::value(value)});
    }
    void operator()(std::string_view key, const fs::path& value) { (*this)(key, value.native()); }
    void operator()(std::string_view key, const std::optional<fs::path>& value)
    {
        // An unset prompt file gets no text, so `add_table` writes no line for it.
        if (value)
            (*this)(key, *value);
        else
            fields.push_back({key, std::nullopt});
    }
    void operator()(std::string_view key, bool value) { fields.push_back({key, toml_text::value(value)}); }
    void operator()(std::string_view key, const std::vector<std::string>& values)
    {
        // The separator goes before every value but the first, because it is added only once the
        // text holds more than "[". An empty list gives `[]`.
        std::string text = "[";
        for (const auto& value : values) {
            // One bad element drops the whole list; no field is added for it.
            if (!text::is_valid_utf8(value)) return fail(key, "not valid UTF-8");
            text += (text.size() > 1 ? ", " : "") + toml_text::value(value);
        }
        fields.push_back({key, text + "]"});
    }
    void operator()(std::string_view key, CueLayout value)
    {
        fields.push_back({key, toml_text::value(std::string(layout_name(value)))});
    }
    void operator()(std::string_view key, std::uint64_t value)
    {
        // Values above 9223372036854775807, the largest signed 64-bit integer, fail instead of
        // wrapping when cast.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(key, "too large for a TOML integer");
        fields.push_back({key, toml_text::value(static_cast<std::int64_t>(value))});
    }

    std::vector<Field> fields;

  private:
    void fail(std::string_view key, std::string_view what) { problem_.set(section_, key, what); }

    std::string section_;
    Problem& problem_;
};

template <class Section>
std::vector<Field> fields_of(const Section& section, std::string name, Problem& problem)
{
    // Every call from `layout_of` shares one problem, so later sections only skip their bad values
    // and the first fault stays.
    FieldWriter write(std::move(name), problem);
    each_field(section, write);
    return std::move(write.fields);
}

constexpr std::string_view watch_header = "[[watch]]";

} // namespace

std::expected<Layout, std::string> layout_of(const Config& config)
{
    Problem problem;
    // The four tables are always in this order. The updater pairs old and new layouts by position,
    // so both must come from here.
    Layout layout{{{{"transcribe", fields_of(config.transcribe, "transcribe", problem)},
                    {"translate", fields_of(config.translate, "translate", problem)},
                    {"output", fields_of(config.output, "output", problem)},
                    {"keys", fields_of(config.keys, "keys", problem)}}},
                  {}};
    for (std::size_t i = 0; i < config.watch.size(); ++i)
        layout.watch.push_back(fields_of(config.watch[i], watch_name(i), problem));
    if (problem.found()) return std::unexpected(problem.text());
    return layout;
}

std::string key_line(const Field& field)
{
    return std::string(field.key) + " = " + field.text.value_or("");
}

void add_table(std::vector<std::string>& lines, std::string header, const std::vector<Field>& fields)
{
    // A blank line separates each table from what came before; the first block has none.
    if (!lines.empty()) lines.push_back("");
    lines.push_back(std::move(header));
    for (const auto& field : fields)
        if (field.text) lines.push_back(key_line(field));
}

std::string table_header(std::string_view name)
{
    return "[" + std::string(name) + "]";
}

void add_watch_tables(std::vector<std::string>& lines, const std::vector<std::vector<Field>>& folders)
{
    for (const auto& folder : folders) add_table(lines, std::string(watch_header), folder);
}

std::string to_toml(const Layout& layout)
{
    std::vector<std::string> lines;
    // A top-level key must come before every table, so the empty list goes first.
    if (layout.watch.empty()) lines.push_back("watch = []");
    for (const auto& table : layout.tables) add_table(lines, table_header(table.name), table.fields);
    add_watch_tables(lines, layout.watch);
    std::string text;
    // Every line ends in "\n", so the written file always ends with a newline.
    for (const auto& line : lines) text += line + '\n';
    return text;
}

} // namespace orvanta::config_file
