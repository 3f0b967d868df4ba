#include "core/config.hpp"

#include "core/text.hpp"
#include "core/toml_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <concepts>
#include <limits>
#include <toml++/toml.h>
#include <type_traits>
#include <utility>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::pair<CueLayout, std::string_view> layout_names[] = {
    {CueLayout::Readable, "readable"},
    {CueLayout::Classic, "classic"},
};

} // namespace

std::string_view layout_name(CueLayout layout)
{
    return std::ranges::find(layout_names, layout, &std::pair<CueLayout, std::string_view>::first)->second;
}

std::optional<CueLayout> layout_named(std::string_view name)
{
    const auto* found =
        std::ranges::find(layout_names, name, &std::pair<CueLayout, std::string_view>::second);
    if (found == std::end(layout_names)) return std::nullopt;
    return found->first;
}

namespace {

template <class T, class U>
concept maybe_const = std::same_as<std::remove_const_t<T>, U>;

// Each section's keys in the order they are written. The reader and the
// writer both walk these lists, so the two cannot drift apart.
void each_field(maybe_const<TranscribeConfig> auto& c, auto& visit)
{
    visit("provider", c.provider);
    visit("model", c.model);
    visit("base_url", c.base_url);
    visit("language", c.language);
    visit("original_audio", c.original_audio);
}

void each_field(maybe_const<TranslateConfig> auto& c, auto& visit)
{
    visit("provider", c.provider);
    visit("model", c.model);
    visit("base_url", c.base_url);
    visit("target_language", c.target_language);
    visit("fallback", c.fallback);
    visit("prompt_file", c.prompt_file);
    visit("concurrency", c.concurrency);
    visit("reasoning_effort", c.reasoning_effort);
}

void each_field(maybe_const<OutputConfig> auto& c, auto& visit)
{
    visit("keep_original", c.keep_original);
    visit("layout", c.layout);
    visit("formats", c.formats);
    visit("language_in_name", c.language_in_name);
    visit("bilingual", c.bilingual);
}

void each_field(maybe_const<WatchFolder> auto& c, auto& visit)
{
    visit("path", c.path);
    visit("recursive", c.recursive);
    visit("backfill", c.backfill);
    visit("jav_only", c.jav_only);
    visit("added_at", c.added_at);
}

std::string watch_name(std::size_t index)
{
    return "watch[" + std::to_string(index) + "]";
}

// ---- Reading ----

// Records the first problem found, as "<dotted key>: <what is wrong>"; once
// there is one, further checks are pointless and do nothing.
class Problem
{
  public:
    void set(std::string_view name, std::string_view what)
    {
        if (text_.empty()) text_ = std::string(name) + ": " + std::string(what);
    }
    void set(std::string_view section, std::string_view key, std::string_view what)
    {
        set(std::string(section) + "." + std::string(key), what);
    }
    bool found() const { return !text_.empty(); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Fills the fields of one section from its table: a missing key keeps the
// field's default, a key of another type is a problem.
class FieldReader
{
  public:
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
        const toml::node* node = problem_.found() ? nullptr : table_.get(key);
        if (!node) return;
        const toml::array* array = node->as_array();
        std::vector<std::string> values;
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
        if (auto layout = layout_named(*value))
            field = *layout;
        else
            fail(key, "expected \"readable\" or \"classic\", not \"" + *value + "\"");
    }
    void operator()(std::string_view key, std::uint64_t& field)
    {
        constexpr std::string_view expected = "expected a non-negative integer";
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
        const toml::node* node = problem_.found() ? nullptr : table_.get(key);
        if (!node) return std::nullopt;
        // Exact types only: toml++ would otherwise turn 8.0 into 8 or 1 into true.
        auto value = node->value_exact<T>();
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
    if (!node || problem.found()) return;
    const toml::table* table = node->as_table();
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
    for (std::size_t i = 0; i < array->size() && !problem.found(); ++i) {
        const toml::table* table = array->get(i)->as_table();
        if (!table) return problem.set(watch_name(i), "expected a table");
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
    const Section section;
    each_field(section, collect);
    for (const auto& [key, value] : table)
        if (std::ranges::find(known, key.str()) == known.end())
            unknown.push_back(name + "." + std::string(key.str()));
}

// Of a document that reads without a problem, so every known table has its type.
std::vector<std::string> unknown_in(const toml::table& root)
{
    std::vector<std::string> unknown;
    for (const auto& [key, value] : root) {
        const std::string name(key.str());
        if (name == "transcribe")
            add_unknown<TranscribeConfig>(*value.as_table(), name, unknown);
        else if (name == "translate")
            add_unknown<TranslateConfig>(*value.as_table(), name, unknown);
        else if (name == "output")
            add_unknown<OutputConfig>(*value.as_table(), name, unknown);
        else if (name != "watch")
            unknown.push_back(name);
    }
    if (const auto* folders = root.get_as<toml::array>("watch"))
        for (std::size_t i = 0; i < folders->size(); ++i)
            add_unknown<WatchFolder>(*folders->get(i)->as_table(), watch_name(i), unknown);
    return unknown;
}

std::string describe(const toml::parse_error& error)
{
    const auto& at = error.source().begin;
    return std::string(error.description()) + " (line " + std::to_string(at.line) + ", column " +
           std::to_string(at.column) + ")";
}

std::expected<toml::table, std::string> parse_document(std::string_view text)
{
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(describe(error));
    }
}

// The document's values, or a description of what is wrong with them.
std::expected<Config, std::string> read_config(const toml::table& root)
{
    Config config;
    Problem problem;
    read_section(root, "transcribe", config.transcribe, problem);
    read_section(root, "translate", config.translate, problem);
    read_section(root, "output", config.output, problem);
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

// ---- Formatting ----

// Keys and values are laid out by us so the file keeps our order (toml++
// would sort the keys).

// One key and its value as TOML text; an absent optional has no text and
// no line in the file. Two fields are equal exactly when their values are.
struct Field
{
    std::string_view key;
    std::optional<std::string> text;

    bool operator==(const Field&) const = default;
};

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
        if (value)
            (*this)(key, *value);
        else
            fields.push_back({key, std::nullopt});
    }
    void operator()(std::string_view key, bool value) { fields.push_back({key, toml_text::value(value)}); }
    void operator()(std::string_view key, const std::vector<std::string>& values)
    {
        std::string text = "[";
        for (const auto& value : values) {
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
    FieldWriter write(std::move(name), problem);
    each_field(section, write);
    return std::move(write.fields);
}

// A configuration as the file holds it: every value formatted, table by
// table, and one list of fields per watched folder.
struct Layout
{
    struct Table
    {
        std::string_view name;
        std::vector<Field> fields;
    };
    std::array<Table, 3> tables;
    std::vector<std::vector<Field>> watch;
};

std::expected<Layout, std::string> layout_of(const Config& config)
{
    Problem problem;
    Layout layout{{{{"transcribe", fields_of(config.transcribe, "transcribe", problem)},
                    {"translate", fields_of(config.translate, "translate", problem)},
                    {"output", fields_of(config.output, "output", problem)}}},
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

// Adds a table, after a blank line unless it comes first, with a line for
// each field that has a value.
void add_table(std::vector<std::string>& lines, std::string header, const std::vector<Field>& fields)
{
    if (!lines.empty()) lines.push_back("");
    lines.push_back(std::move(header));
    for (const auto& field : fields)
        if (field.text) lines.push_back(key_line(field));
}

std::string table_header(std::string_view name)
{
    return "[" + std::string(name) + "]";
}

constexpr std::string_view watch_header = "[[watch]]";

void add_watch_tables(std::vector<std::string>& lines, const std::vector<std::vector<Field>>& folders)
{
    for (const auto& folder : folders) add_table(lines, std::string(watch_header), folder);
}

// The whole file, written anew in the fixed order of tables and keys.
std::string to_toml(const Layout& layout)
{
    std::vector<std::string> lines;
    // A top-level key must come before every table, so the empty list goes first.
    if (layout.watch.empty()) lines.push_back("watch = []");
    for (const auto& table : layout.tables) add_table(lines, table_header(table.name), table.fields);
    add_watch_tables(lines, layout.watch);
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    return text;
}

// ---- Updating the file in place ----

// The old file cut into lines, each with its own line ending, so every line
// no edit touches is written back byte for byte. Edits name lines by their
// number in the old file, so they do not shift one another.
class Lines
{
  public:
    explicit Lines(std::string_view text)
    {
        while (!text.empty()) {
            const auto end = text.find('\n');
            const auto length = end == std::string_view::npos ? text.size() : end + 1;
            lines_.push_back({std::string(text.substr(0, length)), {}, false});
            text.remove_prefix(length);
        }
        if (!lines_.empty() && lines_.front().text.ends_with("\r\n")) eol_ = "\r\n";
    }

    std::size_t size() const { return lines_.size(); }

    // Line `i` without its line ending.
    std::string_view operator[](std::size_t i) const
    {
        std::string_view line = lines_[i].text;
        if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
        return line;
    }

    void replace(std::size_t i, std::size_t begin, std::size_t end, std::string_view text)
    {
        lines_[i].text.replace(begin, end - begin, text);
    }
    void remove(std::size_t first, std::size_t last)
    {
        for (auto i = first; i <= last; ++i) lines_[i].removed = true;
    }
    void insert_after(std::size_t i, const std::vector<std::string>& lines)
    {
        auto& after = lines_[i].after;
        after.insert(after.end(), lines.begin(), lines.end());
    }
    // Added at the end, after a blank line.
    void append(const std::vector<std::string>& lines)
    {
        if (!lines.empty()) appended_.push_back(lines);
    }

    std::string text() const
    {
        std::string out;
        // A last line without its ending gets one once something follows.
        const auto put = [&](std::string_view line, std::string_view ending) {
            if (!out.empty() && !out.ends_with('\n')) out += eol_;
            out += line;
            out += ending;
        };
        for (const auto& line : lines_) {
            if (!line.removed) put(line.text, "");
            for (const auto& added : line.after) put(added, eol_);
        }
        for (const auto& block : appended_) {
            // No second blank line where the file already ends with one.
            if (!out.empty() && !out.ends_with("\n\n") && !out.ends_with("\n\r\n")) put("", eol_);
            for (const auto& added : block) put(added, eol_);
        }
        return out;
    }

  private:
    struct Line
    {
        std::string text; // with its line ending, if it has one
        std::vector<std::string> after;
        bool removed;
    };

    std::vector<Line> lines_;
    std::vector<std::vector<std::string>> appended_;
    std::string eol_ = "\n";
};

// toml++ counts columns in characters from 1; edits need byte offsets.
std::size_t byte_offset(std::string_view line, std::size_t column)
{
    std::size_t pos = 0;
    for (std::size_t c = 1; c < column && pos < line.size(); ++c) text::next_char(line, pos);
    return pos;
}

std::string_view trim_blanks(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

struct Header
{
    std::size_t line;
    std::string name;
    bool array; // [[name]]
};

// Where the tables begin and what belongs to them. Headers are looked for
// only on lines that do not continue a multi-line value, whose text may look
// like anything; a quoted or dotted name is kept as written, so it matches
// none of ours.
class Outline
{
  public:
    Outline(const Lines& lines, const toml::table& document) : lines_(lines), continued_(lines.size())
    {
        mark_continued(document);
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (auto header = header_at(i)) headers_.push_back(*header);
    }

    const std::vector<Header>& headers() const { return headers_; }

    const Header* table(std::string_view name) const
    {
        for (const auto& header : headers_)
            if (!header.array && header.name == name) return &header;
        return nullptr;
    }

    // The table's last line with a key or value on it, or its header when it
    // has none: comments and blank lines before the next header are left to
    // that header.
    std::size_t last_content(const Header& header) const
    {
        auto last = header.line;
        for (auto i = header.line + 1; i < lines_.size() && !is_header(i); ++i)
            if (has_content(i)) last = i;
        return last;
    }

    bool is_blank(std::size_t i) const { return !continued_[i] && trim_blanks(lines_[i]).empty(); }

  private:
    // Marks the lines after the first of each value that spans several.
    void mark_continued(const toml::node& node)
    {
        if (const auto* table = node.as_table(); table && !table->is_inline()) {
            for (const auto& [key, value] : *table) mark_continued(value);
            return;
        }
        // [[name]] tables: their array spans the headers, but no value does.
        if (const auto* array = node.as_array(); array && !array->empty() && array->is_array_of_tables()) {
            if (const auto* first = array->front().as_table(); !first->is_inline()) {
                for (const auto& table : *array) mark_continued(table);
                return;
            }
        }
        const auto& at = node.source();
        for (auto line = at.begin.line + 1; line <= at.end.line && line <= continued_.size(); ++line)
            continued_[line - 1] = true;
    }

    std::optional<Header> header_at(std::size_t i) const
    {
        auto text = trim_blanks(lines_[i]);
        if (continued_[i] || !text.starts_with('[')) return std::nullopt;
        const bool array = text.starts_with("[[");
        text.remove_prefix(array ? 2 : 1);
        return Header{i, std::string(trim_blanks(text.substr(0, text.find(']')))), array};
    }

    bool is_header(std::size_t i) const
    {
        return std::ranges::any_of(headers_, [i](const Header& header) { return header.line == i; });
    }

    bool has_content(std::size_t i) const
    {
        const auto text = trim_blanks(lines_[i]);
        return continued_[i] || (!text.empty() && !text.starts_with('#'));
    }

    const Lines& lines_;
    std::vector<bool> continued_;
    std::vector<Header> headers_;
};

// Where a key's value sits: from byte `begin` of its first line to byte
// `end` of its last.
struct Spot
{
    std::size_t first_line;
    std::size_t last_line;
    std::size_t begin;
    std::size_t end;
};

// Found only where the value's line reads `key = value`: a dotted key or a
// key inside an inline table is not ours to edit line by line.
std::optional<Spot> spot_of(const Lines& lines, const toml::node& value, std::string_view key)
{
    const auto& at = value.source();
    const Spot spot{at.begin.line - 1, at.end.line - 1,
                    byte_offset(lines[at.begin.line - 1], at.begin.column),
                    byte_offset(lines[at.end.line - 1], at.end.column)};
    auto before = trim_blanks(lines[spot.first_line].substr(0, spot.begin));
    if (!before.starts_with(key)) return std::nullopt;
    before.remove_prefix(key.size());
    if (trim_blanks(before) != "=") return std::nullopt;
    return spot;
}

// The old file with the differences between the old and the new values
// applied, each step refusing what it cannot do safely line by line.
class Update
{
  public:
    Update(std::string_view text, const toml::table& document)
        : document_(document), lines_(text), outline_(lines_, document)
    {
    }

    // Changed values are replaced where they stand, keeping the rest of
    // their line; an absent one loses its line. New keys go after the
    // table's last key, or into a new table at the end.
    bool table(const Layout::Table& old, const Layout::Table& now)
    {
        const toml::table* existing = document_.get_as<toml::table>(now.name);
        std::vector<Field> missing;
        for (std::size_t i = 0; i < now.fields.size(); ++i) {
            const auto& field = now.fields[i];
            if (field == old.fields[i]) continue;
            const toml::node* value = existing ? existing->get(field.key) : nullptr;
            if (!value) {
                missing.push_back(field);
                continue;
            }
            const auto spot = spot_of(lines_, *value, field.key);
            if (!spot || spot->first_line != spot->last_line) return false;
            if (field.text)
                lines_.replace(spot->first_line, spot->begin, spot->end, *field.text);
            else
                lines_.remove(spot->first_line, spot->last_line);
        }
        if (missing.empty()) return true;
        if (const Header* header = outline_.table(now.name)) {
            std::vector<std::string> added;
            for (const auto& field : missing) added.push_back(key_line(field));
            lines_.insert_after(outline_.last_content(*header), added);
            return true;
        }
        // Defined without a header of its own: inline, or through dotted keys.
        if (existing) return false;
        std::vector<std::string> added;
        add_table(added, table_header(now.name), missing);
        lines_.append(added);
        return true;
    }

    // The folders are written as one block: where the [[watch]] tables stand
    // (they must follow one another), or at the end in place of a top-level
    // `watch = [...]`.
    bool watch(const std::vector<std::vector<Field>>& old, const std::vector<std::vector<Field>>& now)
    {
        if (old == now) return true;
        std::vector<std::string> tables;
        add_watch_tables(tables, now);
        const toml::node* existing = document_.get("watch");
        const auto& headers = outline_.headers();
        const auto is_watch = [](const Header& header) { return header.array && header.name == "watch"; };
        const auto first = std::ranges::find_if(headers, is_watch);
        if (first != headers.end()) {
            const auto last = std::ranges::find_if(headers.rbegin(), headers.rend(), is_watch).base() - 1;
            if (!std::all_of(first, last + 1, is_watch)) return false;
            replace_block(first->line, outline_.last_content(*last), tables);
            return true;
        }
        if (existing) {
            const auto spot = spot_of(lines_, *existing, "watch");
            if (!spot) return false;
            lines_.remove(spot->first_line, spot->last_line);
        }
        lines_.append(tables);
        return true;
    }

    std::string text() const { return lines_.text(); }

  private:
    // An emptied block also takes the blank lines before it, so none pile up.
    void replace_block(std::size_t first, std::size_t last, const std::vector<std::string>& tables)
    {
        lines_.remove(first, last);
        if (!tables.empty()) return lines_.insert_after(first, tables);
        for (; first > 0 && outline_.is_blank(first - 1); --first) lines_.remove(first - 1, first - 1);
    }

    const toml::table& document_;
    Lines lines_;
    Outline outline_;
};

bool loads_to(std::string_view text, const Config& want)
{
    const auto config = from_toml(text);
    return config && Config::with_blanks_filled(*config) == want;
}

// The old file with only what differs from `want` changed, or nothing when
// that cannot be done safely. The result must load to exactly `want`, which
// catches whatever layout the line edits did not foresee.
std::optional<std::string> updated(std::string_view old_text, const Layout& layout, const Config& want)
{
    if (!text::is_valid_utf8(old_text)) return std::nullopt;
    const auto document = parse_document(old_text);
    if (!document) return std::nullopt;
    // As the file holds them, before any blank is filled, so a blank
    // language counts as changed and is written filled.
    const auto config = read_config(*document);
    const auto old = config ? layout_of(*config) : std::unexpected(config.error());
    if (!old) return std::nullopt;
    Update update(old_text, *document);
    for (std::size_t i = 0; i < layout.tables.size(); ++i)
        if (!update.table(old->tables[i], layout.tables[i])) return std::nullopt;
    if (!update.watch(old->watch, layout.watch)) return std::nullopt;
    auto text = update.text();
    if (!loads_to(text, want)) return std::nullopt;
    return text;
}

} // namespace

Result<Config> Config::load(const Paths& paths)
{
    const auto file = paths.config_file();
    auto text = read_whole_file(file);
    if (!text && text.error() == std::errc::no_such_file_or_directory) return Config{};
    if (!text) return std::unexpected(Error::io(text.error(), file, "read"));
    if (!text::is_valid_utf8(*text))
        return std::unexpected(Error::io({EILSEQ, std::generic_category()}, file, "read"));
    auto config = from_toml(*text);
    if (!config) return std::unexpected(Error::config(path_text(file) + " is not valid: " + config.error()));
    return with_blanks_filled(std::move(*config));
}

Result<std::vector<std::string>> Config::unknown_keys(const Paths& paths)
{
    auto config = load(paths);
    if (!config) return std::unexpected(config.error());
    // Read again: `load` keeps no document. A file changed meanwhile into one
    // that does not read has nothing to report now; the next load says why.
    const auto text = read_whole_file(paths.config_file());
    const auto document = text ? parse_document(*text) : std::unexpected(std::string());
    if (!document || !read_config(*document)) return std::vector<std::string>{};
    return unknown_in(*document);
}

Result<std::optional<std::string>> Config::save(const Paths& paths) const
{
    const auto file = paths.config_file();
    const auto want = with_blanks_filled(*this);
    const auto layout = layout_of(want);
    if (!layout)
        return std::unexpected(Error::config(path_text(file) + " cannot be written: " + layout.error()));
    const auto old = read_whole_file(file);
    if (!old && old.error() != std::errc::no_such_file_or_directory)
        return std::unexpected(Error::io(old.error(), file, "read"));
    std::string text;
    std::optional<std::string> note;
    if (!old) {
        text = to_toml(*layout);
    } else if (auto update = updated(*old, *layout, want)) {
        if (*update == *old) return std::nullopt;
        text = std::move(*update);
    } else {
        // A full rewrite loses nothing the user wrote: the old file stays beside.
        const auto kept = set_aside(file, "before", Aside::Copy);
        if (!kept) return std::unexpected(Error::io(kept.error(), file, "keep a copy of"));
        text = to_toml(*layout);
        note = path_text(file) + " could not be updated line by line and was written anew; " +
               "the previous version is kept as " + path_text(*kept);
    }
    if (auto error = write_atomic(file, text))
        return std::unexpected(Error::io(error, file, "save the settings to"));
    return note;
}

Config Config::with_blanks_filled(Config config)
{
    if (text::trim(config.transcribe.language).empty())
        config.transcribe.language = TranscribeConfig{}.language;
    if (text::trim(config.translate.target_language).empty())
        config.translate.target_language = TranslateConfig{}.target_language;
    return config;
}

} // namespace orvanta
