#pragma once

// Reading the list of finished subtitles: library.json as a stream of
// parser events, so a long list is never held whole, and the older
// history.json it replaced. An entry that does not read is left out and
// counted, not fatal.

#include "core/library.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::library_file {

// The entries that could be read, and what became of the rest.
struct Entries
{
    std::vector<LibraryItem> items;
    std::size_t skipped = 0;
    std::string first_skipped; // why the first entry left out was

    // Counts entry `number` (from 1) as left out; `why` follows its name.
    void leave_out(std::size_t number, std::string_view why)
    {
        if (skipped++ == 0) first_skipped = "entry " + std::to_string(number) + std::string(why);
    }
};

// The entries of the open file `fd` (closed here), or why they cannot be read.
std::expected<Entries, std::string> parse_library(int fd);

// The entries of history.json, which names its subtitles inside
// `data`/transcripts. A file that is not a list gives none.
Entries parse_legacy(const std::string& text, const std::filesystem::path& data);

} // namespace orvanta::library_file
