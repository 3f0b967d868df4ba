#pragma once

// One inotify instance read through the runtime, with the directories it
// watches. A directory that cannot be watched (gone, unreadable, or the
// system's limit on watches reached) is simply not watched: the watcher's
// periodic scan covers it. Without an instance at all (the limit on
// instances reached, or reading failed) only the timer wakes the reader.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/inotify.h>
#include <unordered_map>
#include <vector>

namespace orvanta::watch {

// The watch is over: its directory was deleted, moved or unmounted, or the
// kernel dropped it.
inline constexpr std::uint32_t end_of_watch = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// What a wait for events ended with.
enum class Woke
{
    Events,
    Tick,
    Stopped
};

// One event of a read. `name` points into the instance's buffer and holds
// until the next read.
struct Event
{
    int wd = -1;
    std::uint32_t mask = 0;
    std::string_view name; // empty for an event of the watched directory itself
};

class Inotify
{
  public:
    // One read takes up to `buffer_size` bytes of events.
    Inotify(const asio::any_io_executor& executor, std::size_t buffer_size);

    struct Dir
    {
        std::filesystem::path path;
        bool recursive = false; // its new sub-directories are watched too
        bool tree = false;      // part of a folder, not only a parent waited at
    };

    const Dir* dir(int wd) const;

    // Watches `dir` as part of a folder; when `recursive`, its new
    // sub-directories are to be watched too. None when it cannot be watched.
    std::optional<int> add(const std::filesystem::path& dir, bool recursive);

    // Watches `dir` only for what is made or moved into it and for its own
    // end: a missing folder's nearest existing parent.
    std::optional<int> add_parent(const std::filesystem::path& dir);

    // A parent no longer waited at. A directory that is also part of a
    // folder keeps its watch.
    void release(int wd);

    // Watches `root` and, when `recursive`, every directory below it that
    // a scan would list; a directory that cannot be watched is not
    // descended into. Returns the root's watch. Blocking.
    std::optional<int> watch_tree(const std::filesystem::path& root, bool recursive);

    // A watched directory was moved away: its watches, and those below it,
    // would report paths that no longer exist.
    void forget_tree(const std::filesystem::path& root);

    // The kernel dropped the watch (its directory was deleted).
    void forget(int wd);

    // Waits for events to read or for `timer`, whichever comes first.
    // `Stopped` when the wait was cancelled.
    asio::awaitable<Woke> next_wake(asio::steady_timer& timer);

    // The events of the last read, in order.
    std::vector<Event> events() const;

  private:
    std::optional<int> watch(const std::filesystem::path& dir);
    void close();

    asio::posix::stream_descriptor stream_;
    std::unordered_map<int, Dir> dirs_;
    std::vector<char> buffer_;
    std::size_t read_size_ = 0;
};

} // namespace orvanta::watch
