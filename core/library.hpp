#pragma once

// The list of finished subtitles, newest first, kept in library.json.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Paths are kept as the system's bytes rather than as path objects: a long
// library holds thousands, and a path object costs twice the memory of its
// text.
struct LibraryItem
{
    std::string id; // finishing time in milliseconds, lowercase hexadecimal
    std::string video_path;
    std::string srt_path;         // the main file, in any format
    std::uint64_t created_at = 0; // seconds since the Unix epoch
    double duration_secs = 0;
    std::string transcriber;              // empty when unknown
    std::string translator;               // empty when there was no translation
    std::vector<std::string> other_files; // its other formats, the untranslated copy, the bilingual file
    // The spoken language's ISO 639-1 code: the one the service heard when it
    // named one, else the one set; empty in entries of earlier versions.
    std::string language = {};

    bool operator==(const LibraryItem&) const = default;
};

// The list in memory is shared copy-on-write: a change makes a new list, so
// a snapshot or a copy of the library costs no more than a pointer and stays
// as it was. That lets the owner change the library under its own lock and
// save a copy after unlocking it. The entries are shared too: a new list
// copies pointers, not every entry, so a watcher that adds entry after entry
// to a long library neither spends nor scatters memory on copies.
//
// Not thread-safe: the owner serialises every call on one object. Copies
// may save from any thread: saves of one library's copies take turns, and a
// copy older than what another already wrote leaves the file alone.
class Library
{
  public:
    using Entry = std::shared_ptr<const LibraryItem>;
    using Items = std::shared_ptr<const std::vector<Entry>>;

    // Never fails and writes nothing but a rename. A missing library.json
    // falls back to the older history.json (read, never written). A
    // library.json that is there but cannot be read or parsed is never
    // overwritten: it is renamed to "library.json.unreadable-<local time>"
    // beside itself and the library starts empty, with `problem` saying so.
    // If it cannot even be renamed, every save is refused instead. Entries
    // that do not read are left out, with `problem` saying so; the first
    // save then keeps a copy of the file as it was, beside itself with the
    // same kind of name, and is refused if it cannot.
    static Library load(const Paths& paths);

    // Replaces any entry for the same video and puts the item first. Changes
    // memory only; `save` writes.
    void add(LibraryItem item);
    // Drops every entry with the id. Changes memory only.
    void remove(std::string_view id);
    // Writes the whole list. On failure memory keeps every change, and the
    // next successful save writes them.
    Result<void> save() const;

    const std::filesystem::path& path() const { return path_; }
    Items snapshot() const { return items_; }
    std::vector<LibraryItem> items() const;
    // What went wrong with the file at load, in words for the user.
    const std::optional<std::string>& problem() const { return problem_; }

  private:
    // Shared by a library and its copies.
    struct Saving
    {
        std::mutex turn;
        std::uint64_t written = 0; // the newest version on disk
        bool keep_copy = false;    // the file holds entries the list in memory left out
    };

    void set_aside(const std::string& reason);
    void replace(std::vector<Entry> items);

    std::filesystem::path path_;
    Items items_ = std::make_shared<const std::vector<Entry>>();
    std::uint64_t version_ = 1; // counts changes, so copies know which is newer
    std::optional<std::string> problem_;
    bool refuse_saving_ = false; // the unreadable file is still in the way
    std::shared_ptr<Saving> saving_ = std::make_shared<Saving>();
};

} // namespace orvanta
