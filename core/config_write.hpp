#pragma once

// Writing config.toml. Keys and values are laid out by us so the file keeps
// our order (toml++ would sort the keys): every value formatted first, then
// written as lines, whole or into the user's file (config_update).

#include "core/config.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::config_file {

// One key and its value as TOML text; an absent optional has no text and
// no line in the file. Two fields are equal exactly when their values are.
struct Field
{
    std::string_view key;
    std::optional<std::string> text;

    bool operator==(const Field&) const = default;
};

// A configuration as the file holds it: every value formatted, table by
// table, and one list of fields per watched folder.
struct Layout
{
    struct Table
    {
        std::string_view name;
        std::vector<Field> fields;
    };
    std::array<Table, 4> tables;
    std::vector<std::vector<Field>> watch;
};

// Every value formatted, or the first that TOML cannot hold.
std::expected<Layout, std::string> layout_of(const Config& config);

// The whole file, written anew in the fixed order of tables and keys.
std::string to_toml(const Layout& layout);

// The file's pieces, which the in-place update also writes.
std::string key_line(const Field& field);        // `key = value`
std::string table_header(std::string_view name); // `[name]`
// Adds a table, after a blank line unless it comes first, with a line for
// each field that has a value.
void add_table(std::vector<std::string>& lines, std::string header, const std::vector<Field>& fields);
// A [[watch]] table for each folder.
void add_watch_tables(std::vector<std::string>& lines, const std::vector<std::vector<Field>>& folders);

} // namespace orvanta::config_file
