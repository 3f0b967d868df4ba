#pragma once

// The list of finished subtitles, newest first, kept in library.json.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

struct LibraryItem
{
    std::string id; // finishing time in milliseconds, lowercase hexadecimal
    std::filesystem::path video_path;
    std::filesystem::path srt_path;
    std::uint64_t created_at = 0; // seconds since the Unix epoch
    double duration_secs = 0;
    std::string transcriber; // empty when unknown
    std::string translator;  // empty when there was no translation

    bool operator==(const LibraryItem&) const = default;
};

// Not thread-safe: the owner serialises every call (and so every save).
class Library
{
  public:
    // Never fails: a missing or malformed file gives an empty list. Reads
    // nothing but may fall back to the older history.json; writes nothing.
    static Library load(const Paths& paths);

    // Every change saves the whole list; on failure the change stays in
    // memory and reaches the file with the next successful save.
    Result<void> save() const;
    // Replaces any entry for the same video and puts the item first.
    Result<void> add(LibraryItem item);
    // Saves even when no entry has the id.
    Result<void> remove(std::string_view id);

    const std::filesystem::path& path() const { return path_; }
    std::vector<LibraryItem> items() const { return items_; }

  private:
    std::filesystem::path path_;
    std::vector<LibraryItem> items_;
};

} // namespace orvanta
