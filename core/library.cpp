/*
 * Keeps the library as an immutable vector of shared, immutable entries. Each change builds a new
 * vector through replace, which bumps version_, so unchanged entries are shared rather than
 * copied. load reads the library file or, when it does not exist, a legacy history.json, and
 * records any problem as text; an unreadable library file is moved aside. save writes the current
 * vector atomically under saving_'s lock and records the version written.
 */
#include "core/library.hpp"

#include "core/library_read.hpp"
#include "core/library_write.hpp"

#include <cerrno>
#include <fcntl.h>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Tells of the entries of `file` left out, if any, and what becomes of them.
std::optional<std::string> left_out(const fs::path& file, const library_file::Entries& entries,
                                    std::string_view kept)
{
    // There is nothing to tell when no entry was skipped. Otherwise the message gives the count
    // and the first reason, and ends with `kept`.
    if (entries.skipped == 0) return std::nullopt;
    const bool one = entries.skipped == 1;
    return path_text(file) + " has " + std::to_string(entries.skipped) + (one ? " entry" : " entries") +
           " that could not be read (" + entries.first_skipped + "); " + (one ? "it is" : "they are") +
           " left out of the library, and " + std::string(kept);
}

std::vector<Library::Entry> shared(std::vector<LibraryItem> items)
{
    std::vector<Library::Entry> entries;
    entries.reserve(items.size());
    for (auto& item : items) entries.push_back(std::make_shared<const LibraryItem>(std::move(item)));
    return entries;
}

// Whether two paths name the same file as the system reads them, where
// "/v//a.mp4" is "/v/a.mp4": the same video is one entry however its path
// was written.
bool same_path(std::string_view a, std::string_view b)
{
    // Takes one character and, after a slash, drops any further slashes, so "/v//a.mp4" and
    // "/v/a.mp4" advance alike.
    const auto next = [](std::string_view& path) {
        const char c = path.front();
        path.remove_prefix(1);
        if (c == '/')
            while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        return c;
    };
    while (!a.empty() && !b.empty())
        if (next(a) != next(b)) return false;
    // Both paths must run out together, so "/v/a" and "/v/a/" differ.
    return a.empty() && b.empty();
}

} // namespace

Library Library::load(const Paths& paths)
{
    Library library;
    library.path_ = paths.library_file();
    const int fd = ::open(library.path_.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file turns to the legacy history, which is read and left as it is; with
    // neither file, the library starts empty. Other open failures are handled as unreadable below.
    if (fd < 0 && errno == ENOENT) {
        const auto history = paths.data / "history.json";
        if (const auto legacy = read_whole_file(history)) {
            auto entries = library_file::parse_legacy(*legacy, paths.data);
            library.problem_ = left_out(history, entries, "the file is left as it is");
            library.replace(shared(std::move(entries.items)));
        }
        return library;
    }
    // A failed open becomes an error carrying errno's message, which set_aside then reports.
    auto entries =
        fd >= 0 ? library_file::parse_library(fd) : std::unexpected(std::generic_category().message(errno));
    if (!entries) {
        library.set_aside(entries.error());
        return library;
    }
    // The next save would drop the entries left out; it keeps the file first.
    library.saving_->keep_copy = entries->skipped > 0;
    library.problem_ =
        left_out(library.path_, *entries,
                 "the file as it is will be kept beside itself before the library is next saved");
    library.replace(shared(std::move(entries->items)));
    return library;
}

void Library::set_aside(const std::string& reason)
{
    const auto unreadable = path_text(path_) + " could not be read (" + reason + "); ";
    // If the file cannot be moved aside, saving is refused so the file is never written over.
    if (const auto kept = orvanta::set_aside(path_, "unreadable", Aside::Move)) {
        problem_ = unreadable + "it was kept as " + path_text(*kept) + " and a new library was started";
    } else {
        problem_ = unreadable + "it could not be moved aside (" + kept.error().message() +
                   "), so the library will not be saved over it";
        refuse_saving_ = true;
    }
}

void Library::replace(std::vector<Entry> items)
{
    items_ = std::make_shared<const std::vector<Entry>>(std::move(items));
    ++version_;
}

void Library::add(LibraryItem item)
{
    std::vector<Entry> items;
    items.reserve(items_->size() + 1);
    items.push_back(std::make_shared<const LibraryItem>(std::move(item)));
    // The new item goes first, and any older entry for the same path is dropped, so adding a known
    // video moves it to the front.
    for (const auto& old : *items_)
        if (!same_path(old->video_path, items.front()->video_path)) items.push_back(old);
    replace(std::move(items));
}

void Library::remove(std::string_view id)
{
    std::vector<Entry> items;
    items.reserve(items_->size());
    for (const auto& old : *items_)
        if (old->id != id) items.push_back(old);
    replace(std::move(items));
}

std::vector<LibraryItem> Library::items() const
{
    std::vector<LibraryItem> out;
    out.reserve(items_->size());
    for (const auto& entry : *items_) out.push_back(*entry);
    return out;
}

Result<void> Library::save() const
{
    if (refuse_saving_)
        return std::unexpected(
            Error::other(path_text(path_) + " could not be read or moved aside, so it is not saved over"));
    std::lock_guard turn(saving_->turn);
    // A newer version has already been written, so this older snapshot is not; an equal version is
    // written again.
    if (version_ < saving_->written) return {};
    if (saving_->keep_copy) {
        const auto kept = orvanta::set_aside(path_, "unreadable", Aside::Copy);
        if (!kept && kept.error() != std::errc::no_such_file_or_directory)
            return std::unexpected(
                Error::io(kept.error(), path_, "keep a copy of the unreadable entries in"));
        // Cleared only after the copy is made or no file existed, so a failed copy is retried on
        // the next save.
        saving_->keep_copy = false;
    }
    const auto write = [this](const PutBytes& put) { library_file::write_library(*items_, put); };
    if (const auto error = write_atomic(path_, write))
        return std::unexpected(Error::io(error, path_, "save the list of subtitles to"));
    saving_->written = version_;
    return {};
}

} // namespace orvanta
