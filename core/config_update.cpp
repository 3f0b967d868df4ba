#include "core/config_update.hpp"

#include "core/config_read.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <toml++/toml.h>
#include <vector>

namespace orvanta::config_file {

namespace {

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

} // namespace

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

} // namespace orvanta::config_file
