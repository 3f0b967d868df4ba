/*
 * Holds one inotify descriptor and a map from watch descriptors to the directories they watch.
 * Callers add watches, then await next_wake, which races a read against their timer, and decode
 * that read with events. When the descriptor is missing, or closed after a failed read, no watch
 * can be added and only the timer wakes the caller.
 */
#include "core/inotify.hpp"

#include "core/tree_walk.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>
#include <variant>

namespace orvanta::watch {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the kernel refuse the watch unless the path is a directory, so watch returns
// none for a file.
constexpr std::uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY | IN_CLOSE_WRITE |
                               IN_ATTRIB | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace

Inotify::Inotify(const asio::any_io_executor& executor, std::size_t buffer_size)
    : stream_(executor), buffer_(buffer_size)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // On failure stream_ stays closed, which watch and next_wake test.
    if (fd >= 0) stream_.assign(fd);
}

const Inotify::Dir* Inotify::dir(int wd) const
{
    const auto found = dirs_.find(wd);
    return found == dirs_.end() ? nullptr : &found->second;
}

std::optional<int> Inotify::add(const fs::path& dir, bool recursive)
{
    const auto wd = watch(dir);
    if (!wd) return std::nullopt;
    auto& entry = dirs_[*wd];
    // The kernel returns the same descriptor for a directory watched again, so these flags only
    // accumulate: once recursive or part of a tree, it stays so.
    entry.recursive = entry.recursive || recursive;
    entry.tree = true;
    return wd;
}

std::optional<int> Inotify::add_parent(const fs::path& dir)
{
    return watch(dir);
}

void Inotify::release(int wd)
{
    const auto found = dirs_.find(wd);
    // Tree directories keep their watch even when they are also waited at as a parent.
    if (found == dirs_.end() || found->second.tree) return;
    ::inotify_rm_watch(stream_.native_handle(), wd);
    dirs_.erase(found);
}

std::optional<int> Inotify::watch_tree(const fs::path& root, bool recursive)
{
    if (!recursive) return add(root, false);
    std::optional<int> root_wd;
    walk(
        root, true,
        [&](const fs::path& dir) {
            // Returning false keeps the walk from descending into a directory that could not be
            // watched.
            const auto wd = add(dir, true);
            if (dir == root) root_wd = wd;
            return wd.has_value();
        },
        [](const fs::path&, int, const char*) {});
    return root_wd;
}

void Inotify::forget_tree(const fs::path& root)
{
    for (auto it = dirs_.begin(); it != dirs_.end();) {
        if (in_tree(it->second.path, root)) {
            ::inotify_rm_watch(stream_.native_handle(), it->first);
            it = dirs_.erase(it);
        } else {
            ++it;
        }
    }
}

void Inotify::forget(int wd)
{
    // No inotify_rm_watch: the kernel has already removed this watch.
    dirs_.erase(wd);
}

asio::awaitable<Woke> Inotify::next_wake(asio::steady_timer& timer)
{
    using namespace asio::experimental::awaitable_operators;
    if (!stream_.is_open()) {
        auto [error] = co_await timer.async_wait(as_tuple);
        co_return error ? Woke::Stopped : Woke::Tick;
    }
    auto woke =
        co_await (stream_.async_read_some(asio::buffer(buffer_), as_tuple) || timer.async_wait(as_tuple));
    // Index 1 means the timer finished first and the read was cancelled; an error from the timer,
    // such as its cancellation, stops the wait.
    if (woke.index() == 1) co_return std::get<0>(std::get<1>(woke)) ? Woke::Stopped : Woke::Tick;
    auto [error, read] = std::get<0>(woke);
    if (error == asio::error::operation_aborted) co_return Woke::Stopped;
    if (error) {
        // Without events the periodic work still goes on.
        close();
        co_return Woke::Tick;
    }
    read_size_ = read;
    co_return Woke::Events;
}

std::vector<Event> Inotify::events() const
{
    std::vector<Event> events;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= read_size_;) {
        inotify_event event;
        // Copied out because records in the byte buffer need not be aligned for inotify_event.
        std::memcpy(&event, buffer_.data() + at, sizeof event);
        std::string_view name(buffer_.data() + at + sizeof event, event.len);
        // The kernel pads names with zero bytes; the view stops at the first one.
        name = name.substr(0, name.find('\0'));
        // A record is its fixed header plus len name bytes; a trailing piece shorter than a header
        // ends the loop.
        at += sizeof event + event.len;
        events.push_back({event.wd, event.mask, name});
    }
    return events;
}

// The same directory reached twice (nested folders, a parent inside
// another folder) keeps one watch.
std::optional<int> Inotify::watch(const fs::path& dir)
{
    if (!stream_.is_open()) return std::nullopt;
    const int wd = ::inotify_add_watch(stream_.native_handle(), dir.c_str(), mask);
    if (wd < 0) return std::nullopt;
    dirs_[wd].path = dir;
    return wd;
}

void Inotify::close()
{
    std::error_code ignored;
    stream_.close(ignored);
}

} // namespace orvanta::watch
