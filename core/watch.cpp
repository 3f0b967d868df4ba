#include "core/watch.hpp"

#include "core/filters.hpp"
#include "core/media.hpp"
#include "core/paths.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvanta::watch {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace detail {

// Set once the task's frame is gone, with its inotify instance.
struct TaskEnd
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void mark()
    {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }

    bool has_ended()
    {
        std::lock_guard lock(mutex);
        return ended;
    }

    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }
};

// The task whose call-back this thread is making, if any. Its handle,
// dropped inside that call (the last reference to its owner going there),
// must not wait for the task, which waits for the call.
thread_local const TaskEnd* calling_task = nullptr;

} // namespace detail

namespace {

constexpr int ticks_per_scan = 12;
constexpr std::uint32_t settled_count = 2; // three equal sizes in a row

constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

bool hidden(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

// "/videos/" names the same folder as "/videos".
fs::path without_trailing_separator(const fs::path& folder)
{
    return folder.has_relative_path() && !folder.has_filename() ? folder.parent_path() : folder;
}

bool starts_with(const fs::path& path, const fs::path& base)
{
    return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

std::optional<std::chrono::system_clock::time_point> time_of(const struct statx_timestamp& stamp)
{
    const auto since = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// When the file was last written or, if later, created.
std::uint64_t newest_time(const struct statx& info)
{
    const auto modified = unix_secs(time_of(info.stx_mtime));
    const auto created = (info.stx_mask & STATX_BTIME) ? unix_secs(time_of(info.stx_btime)) : 0;
    return std::max(modified, created);
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Kind
{
    File,
    Dir,
    Other
};

// The entry's own type: the listing's when it gives one, else lstat's.
Kind kind_of(int dir_fd, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Dir;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::Other;
    }
    struct stat info;
    if (::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    return S_ISREG(info.st_mode) ? Kind::File : S_ISDIR(info.st_mode) ? Kind::Dir : Kind::Other;
}

// Lists `root` and, when `recursive`, the sub-directories below it whose
// names do not begin with ".", without following symbolic links. `on_dir`
// sees each directory before it is listed and may skip it by returning
// false; `on_file(dir, dir_fd, name)` sees each regular file while its
// directory is open. Unreadable directories and entries are passed over.
template <class OnDir, class OnFile>
void walk(const fs::path& root, bool recursive, OnDir on_dir, OnFile on_file)
{
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        if (!on_dir(dir)) continue;
        const std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
        if (!listing) continue;
        const int fd = ::dirfd(listing.get());
        // A read error ends the listing as its end does.
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const auto kind = kind_of(fd, *entry);
            if (kind == Kind::File)
                on_file(dir, fd, entry->d_name);
            else if (kind == Kind::Dir && recursive && !hidden(name))
                stack.push_back(dir / name);
        }
    }
}

// The checks of `wanted` that need only the file's name.
bool wanted_name(std::string_view name, const WatchFolder& folder)
{
    return !hidden(name) && is_video(fs::path(name)) && (!folder.jav_only || jav_code(name));
}

// The file itself, symbolic links followed: a regular file, and new enough
// unless the folder takes the files it held already. `file` is relative to
// `dir_fd`, or absolute.
bool wanted_attributes(int dir_fd, const char* file, const WatchFolder& folder)
{
    struct statx info;
    if (::statx(dir_fd, file, 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &info) != 0) return false;
    return S_ISREG(info.stx_mode) && (folder.backfill || newest_time(info) >= folder.added_at);
}

// A non-empty subtitle file with one of the `taken` endings beside a video
// listed in the open directory `dir_fd`: a lookup of one name costs far
// less than one of a whole path, and scans make one for every video.
bool has_subtitle_in(int dir_fd, const char* video, const std::vector<std::string>& taken)
{
    const fs::path path(video);
    return std::ranges::any_of(taken, [&](const std::string& suffix) {
        struct stat info;
        const auto subtitle = path.parent_path() / (path.stem().native() + suffix);
        return ::fstatat(dir_fd, subtitle.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
               info.st_size > 0;
    });
}

// `wanted` for `name`, listed in the open directory `dir_fd`. The subtitle
// comes before the attributes: in a folder whose videos are all done, that
// is one call per video.
bool wanted_in(int dir_fd, const char* name, const WatchFolder& folder, const std::vector<std::string>& taken)
{
    return wanted_name(name, folder) && !has_subtitle_in(dir_fd, name, taken) &&
           wanted_attributes(dir_fd, name, folder);
}

// Every folder's wanted files, on a blocking thread.
std::vector<fs::path> scan_all(const std::vector<WatchFolder>& folders, const std::vector<std::string>& taken)
{
    std::vector<fs::path> found;
    for (const auto& folder : folders) std::ranges::move(scan(folder, taken), std::back_inserter(found));
    return found;
}

bool is_dir(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// The nearest parent of `path` that is a directory now; none for a relative
// path none of whose parents is.
std::optional<fs::path> nearest_existing_parent(const fs::path& path)
{
    for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (is_dir(dir)) return dir;
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

// One inotify instance with a watch on every directory of the folders, and
// on the nearest existing parent of each folder that is not there. A
// directory that cannot be watched (gone, unreadable, or the system's limit
// on watches reached) is left to the periodic scan.
class Inotify
{
  public:
    explicit Inotify(const asio::any_io_executor& executor) : stream_(executor)
    {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0) stream_.assign(fd);
    }

    bool is_open() const { return stream_.is_open(); }
    void close()
    {
        std::error_code ignored;
        stream_.close(ignored);
    }

    asio::posix::stream_descriptor& stream() { return stream_; }

    struct Dir
    {
        fs::path path;
        bool recursive = false; // its new sub-directories are watched too
        bool tree = false;      // part of a folder, not only a parent waited at
    };

    const Dir* dir(int wd) const
    {
        const auto found = dirs_.find(wd);
        return found == dirs_.end() ? nullptr : &found->second;
    }

    // Watches `dir` as part of a folder; when `recursive`, its new
    // sub-directories are to be watched too. None when it cannot be watched.
    std::optional<int> add(const fs::path& dir, bool recursive)
    {
        const auto wd = watch(dir);
        if (!wd) return std::nullopt;
        auto& entry = dirs_[*wd];
        entry.recursive = entry.recursive || recursive;
        entry.tree = true;
        return wd;
    }

    // Watches `dir` only for what is made or moved into it and for its own
    // end: a missing folder's nearest existing parent.
    std::optional<int> add_parent(const fs::path& dir) { return watch(dir); }

    // A parent no longer waited at. A directory that is also part of a
    // folder keeps its watch.
    void release(int wd)
    {
        const auto found = dirs_.find(wd);
        if (found == dirs_.end() || found->second.tree) return;
        ::inotify_rm_watch(stream_.native_handle(), wd);
        dirs_.erase(found);
    }

    // Watches `root` and, when `recursive`, every directory below it that
    // a scan would list; a directory that cannot be watched is not
    // descended into. Returns the root's watch. Blocking.
    std::optional<int> watch_tree(const fs::path& root, bool recursive)
    {
        if (!recursive) return add(root, false);
        std::optional<int> root_wd;
        walk(
            root, true,
            [&](const fs::path& dir) {
                const auto wd = add(dir, true);
                if (dir == root) root_wd = wd;
                return wd.has_value();
            },
            [](auto&&...) {});
        return root_wd;
    }

    // A watched directory was moved away: its watches, and those below it,
    // would report paths that no longer exist.
    void forget_tree(const fs::path& root)
    {
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            if (starts_with(it->second.path, root)) {
                ::inotify_rm_watch(stream_.native_handle(), it->first);
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The kernel dropped the watch (its directory was deleted).
    void forget(int wd) { dirs_.erase(wd); }

  private:
    static constexpr std::uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY |
                                          IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                          IN_ONLYDIR;

    // The same directory reached twice (nested folders, a parent inside
    // another folder) keeps one watch.
    std::optional<int> watch(const fs::path& dir)
    {
        if (!is_open()) return std::nullopt;
        const int wd = ::inotify_add_watch(stream_.native_handle(), dir.c_str(), mask);
        if (wd < 0) return std::nullopt;
        dirs_[wd].path = dir;
        return wd;
    }

    asio::posix::stream_descriptor stream_;
    std::unordered_map<int, Dir> dirs_;
};

// What an inotify read woke for.
enum class Woke
{
    Events,
    Tick,
    Stopped
};

// Waits for events to read into `buffer` or for `timer`, whichever comes
// first; `size` is what was read.
asio::awaitable<Woke> next_wake(Inotify& events, asio::steady_timer& timer, std::span<char> buffer,
                                std::size_t& size)
{
    using namespace asio::experimental::awaitable_operators;
    if (!events.is_open()) {
        auto [error] = co_await timer.async_wait(as_tuple);
        co_return error ? Woke::Stopped : Woke::Tick;
    }
    auto woke =
        co_await (events.stream().async_read_some(asio::buffer(buffer.data(), buffer.size()), as_tuple) ||
                  timer.async_wait(as_tuple));
    if (woke.index() == 1) co_return std::get<0>(std::get<1>(woke)) ? Woke::Stopped : Woke::Tick;
    auto [error, read] = std::get<0>(woke);
    if (error == asio::error::operation_aborted) co_return Woke::Stopped;
    if (error) {
        // Without events the periodic work still goes on.
        events.close();
        co_return Woke::Tick;
    }
    size = read;
    co_return Woke::Events;
}

// Calls `on_event(event, name)` for each event of a read.
template <class OnEvent>
void each_event(std::span<const char> read, OnEvent on_event)
{
    for (std::size_t at = 0; at + sizeof(inotify_event) <= read.size();) {
        inotify_event event;
        std::memcpy(&event, read.data() + at, sizeof event);
        std::string_view name(read.data() + at + sizeof event, event.len);
        name = name.substr(0, name.find('\0'));
        at += sizeof event + event.len;
        on_event(event, name);
    }
}

constexpr std::uint32_t end_of_watch = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

struct Settling
{
    std::uint64_t last_size = 0;
    std::uint32_t stable_count = 0;
    bool told = false; // the user was told it is being waited for
};

// A configured folder: watched while it is there, waited for while not.
struct Root
{
    fs::path path; // without a trailing separator
    bool recursive = false;
    bool there = false;                       // found as a directory and watched as far as it can be
    std::optional<int> wd = std::nullopt;     // its own watch, while there
    std::optional<int> parent = std::nullopt; // its nearest existing parent's watch, while not
    bool told = false;                        // its absence was reported
};

// What the task keeps for its lifetime. Only the task touches it; blocking
// helpers get it while the task waits for them. Their lambdas capture only
// pointers and references: g++ 12 destroys a lambda temporary inside a
// co_await expression twice.
class Watcher
{
  public:
    Watcher(const asio::any_io_executor& executor, std::vector<WatchFolder> folders,
            std::vector<std::string> taken, AddVideo add, Tell tell, CancelToken stop,
            std::chrono::milliseconds tick)
        : folders_(std::move(folders)), taken_(std::move(taken)), add_(std::move(add)),
          tell_(std::move(tell)), stop_(std::move(stop)), tick_(tick), events_(executor), timer_(executor)
    {
        for (const auto& folder : folders_)
            roots_.push_back({without_trailing_separator(folder.path), folder.recursive});
    }

    asio::awaitable<void> run()
    {
        // Watches come first, so whatever the first scan misses, they see.
        // The first tick scans every folder that is there.
        co_await resolve_roots(false);
        timer_.expires_at(steady_clock::now());
        for (;;) {
            const auto woke = co_await next_wake(events_, timer_, buffer_, read_size_);
            if (woke == Woke::Stopped) co_return;
            if (woke == Woke::Tick) {
                co_await tick();
                continue;
            }
            if (auto new_dirs = take_events(); !new_dirs.empty()) co_await take_new_dirs(std::move(new_dirs));
            if (std::exchange(resolve_, false)) co_await resolve_roots(true);
        }
    }

  private:
    void watch_folders()
    {
        for (auto& root : roots_)
            if (root.there) root.wd = events_.watch_tree(root.path, root.recursive);
    }

    bool waited_at(int wd) const
    {
        return std::ranges::any_of(roots_, [wd](const Root& root) { return root.parent == wd; });
    }

    // Handles the events read; returns the directories made or moved in,
    // which need blocking work.
    std::vector<fs::path> take_events()
    {
        std::vector<fs::path> new_dirs;
        each_event(std::span(buffer_.data(), read_size_),
                   [&](const inotify_event& event, std::string_view name) {
                       if (event.mask & IN_Q_OVERFLOW) {
                           // Events were lost, new directories and folders among them perhaps.
                           rewatch_ = true;
                           resolve_ = true;
                           rescan_countdown_ = 0;
                           return;
                       }
                       if (event.mask & end_of_watch) {
                           end_watch(event.wd, event.mask & IN_IGNORED);
                           return;
                       }
                       // Something appeared where a missing folder is waited for.
                       if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && waited_at(event.wd)) resolve_ = true;
                       const auto* dir = events_.dir(event.wd);
                       if (!dir || !dir->tree || name.empty()) return;
                       auto path = dir->path / name;
                       if (!(event.mask & IN_ISDIR))
                           consider(path);
                       else if (event.mask & IN_MOVED_FROM)
                           events_.forget_tree(path);
                       else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && dir->recursive && !hidden(name))
                           new_dirs.push_back(std::move(path));
                   });
        return new_dirs;
    }

    // A watched directory was deleted, moved or unmounted: a folder whose
    // own directory it was is no longer there, and one waited for at it
    // needs a new parent to wait at.
    void end_watch(int wd, bool dropped)
    {
        for (auto& root : roots_) {
            if (root.wd == wd) {
                lose(root);
                resolve_ = true;
            }
            if (root.parent == wd) {
                drop_parent(root);
                resolve_ = true;
            }
        }
        if (dropped) events_.forget(wd);
    }

    void lose(Root& root)
    {
        events_.forget_tree(root.path);
        root.there = false;
        root.wd.reset();
    }

    void drop_parent(Root& root)
    {
        const auto wd = std::exchange(root.parent, std::nullopt);
        if (wd && !waited_at(*wd)) events_.release(*wd);
    }

    // Brings `root` up to date with the disk: a folder there gets its
    // watches, one not there waits at its nearest existing parent. Returns
    // whether the folder has just been found. Blocking.
    bool resolve(Root& root, std::vector<std::string>& notes)
    {
        if (root.there) {
            if (root.wd ? events_.dir(*root.wd) != nullptr : is_dir(root.path)) return false;
            lose(root);
        }
        for (;;) {
            if (is_dir(root.path)) {
                drop_parent(root);
                root.wd = events_.watch_tree(root.path, root.recursive);
                root.there = true;
                root.told = false;
                return true;
            }
            if (!std::exchange(root.told, true))
                notes.push_back("Waiting for " + path_text(root.path) + " to appear");
            const auto parent = nearest_existing_parent(root.path);
            const auto wd = parent ? events_.add_parent(*parent) : std::nullopt;
            if (wd != root.parent) {
                drop_parent(root);
                root.parent = wd;
            }
            // What was made between the look and the watch sends no event (the
            // folder itself, or a directory on the way to it), and a parent
            // removed meanwhile (a folder deleted whole, deepest first) cannot
            // be watched: look again in every case.
            if (!is_dir(root.path) && nearest_existing_parent(root.path) == parent) return false;
        }
    }

    // Resolves every folder and, when `scan_found`, lists those just found:
    // their files sent no event.
    asio::awaitable<void> resolve_roots(bool scan_found)
    {
        std::vector<std::string> notes;
        auto found = co_await blocking([this, &notes, scan_found] {
            if (std::exchange(rewatch_, false)) watch_folders();
            std::vector<fs::path> files;
            for (std::size_t i = 0; i < roots_.size(); ++i)
                if (resolve(roots_[i], notes) && scan_found)
                    std::ranges::move(scan(folders_[i], taken_), std::back_inserter(files));
            return files;
        });
        for (auto& note : notes) say(std::move(note), false);
        for (const auto& file : found) add_pending(file.native());
    }

    // A directory made or moved in holds files no event will name, and
    // sub-directories of its own: watch them all first, then list them.
    asio::awaitable<void> take_new_dirs(std::vector<fs::path> dirs)
    {
        auto found = co_await blocking([this, &dirs] {
            std::vector<fs::path> files;
            for (const auto& dir : dirs)
                walk(
                    dir, true,
                    [this](const fs::path& d) {
                        events_.add(d, true);
                        return true; // listed even when unwatched: its files are new
                    },
                    [&](const fs::path& parent, int, const char* name) {
                        auto file = parent / name;
                        const auto* folder = folder_for(file, folders_);
                        if (folder && wanted(file, *folder, taken_)) files.push_back(std::move(file));
                    });
            return files;
        });
        for (const auto& file : found) add_pending(file.native());
    }

    // A path named by an event. Bursts of events for one file cost a
    // lookup each; only a path seen for the first time reaches the disk.
    // A file an event brings is new: it is being written, so the wait for
    // it is told at once.
    void consider(const fs::path& path)
    {
        const auto& key = path.native();
        if (queued_.contains(key) || pending_.contains(key)) return;
        const auto* folder = folder_for(path, folders_);
        if (!folder || !wanted(path, *folder, taken_)) return;
        pending_.emplace(key, Settling{.told = true});
        say_settling(path);
    }

    void add_pending(const std::string& key)
    {
        if (!queued_.contains(key)) pending_.try_emplace(key);
    }

    void say(std::string note, bool fleeting)
    {
        if (tell_ && !stop_.is_cancelled()) tell_(std::move(note), fleeting);
    }

    void say_settling(const fs::path& video)
    {
        say("Waiting for " + path_text(video.filename()) + " to finish copying", true);
    }

    asio::awaitable<void> tick()
    {
        if (rescan_countdown_ == 0) {
            rescan_countdown_ = ticks_per_scan;
            // Folders that came or went without an event are caught here.
            co_await resolve_roots(false);
            auto found = co_await blocking([this] { return scan_all(folders_, taken_); });
            for (const auto& file : found) add_pending(file.native());
        }
        --rescan_countdown_;
        for (const auto& key : settle()) {
            if (stop_.is_cancelled()) co_return;
            hand_over(key);
        }
        // Counted from now, not from the last expiry: after a slow scan,
        // ticks in quick succession would make a file still being written
        // look settled.
        timer_.expires_at(steady_clock::now() + tick_);
    }

    // Measures every pending file; returns those whose size stayed the same
    // and non-zero over three ticks. A file that is gone leaves. One a scan
    // found is told once it is seen growing.
    std::vector<std::string> settle()
    {
        std::vector<std::string> ready;
        for (auto it = pending_.begin(); it != pending_.end();) {
            std::error_code error;
            const auto size = fs::file_size(it->first, error);
            if (error) {
                it = pending_.erase(it);
                continue;
            }
            auto& entry = it->second;
            if (!entry.told && entry.last_size != 0 && size != entry.last_size) {
                entry.told = true;
                say_settling(it->first);
            }
            entry.stable_count = size == entry.last_size && size != 0 ? entry.stable_count + 1 : 0;
            entry.last_size = size;
            if (entry.stable_count < settled_count) {
                ++it;
                continue;
            }
            ready.push_back(it->first);
            it = pending_.erase(it);
        }
        return ready;
    }

    // Checked once more: the file may have got its subtitles or been
    // replaced while it settled. One that fails is dropped; a later event
    // or scan may bring it back.
    void hand_over(const std::string& key)
    {
        const fs::path path = key;
        const auto* folder = folder_for(path, folders_);
        if (!folder || !wanted(path, *folder, taken_)) return;
        if (queued_.insert(key).second) add_(path);
    }

    const std::vector<WatchFolder> folders_;
    const std::vector<std::string> taken_;
    const AddVideo add_;
    const Tell tell_;
    const CancelToken stop_;
    const std::chrono::milliseconds tick_;

    Inotify events_;
    asio::steady_timer timer_;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer_;
    std::size_t read_size_ = 0;

    std::vector<Root> roots_; // one for each of `folders_`, in order
    std::unordered_map<std::string, Settling> pending_;
    std::unordered_set<std::string> queued_; // never handed over twice
    int rescan_countdown_ = 0;
    bool rewatch_ = false;
    bool resolve_ = false;
};

// Watches the folder holding one file for what replaces, writes or removes
// that file.
class Follower
{
  public:
    Follower(const asio::any_io_executor& executor, fs::path file, std::function<void()> changed,
             std::chrono::milliseconds tick, const detail::TaskEnd* task)
        : file_(std::move(file)), changed_(std::move(changed)), tick_(tick), task_(task), events_(executor),
          timer_(executor)
    {
    }

    asio::awaitable<void> run()
    {
        const auto dir = file_.parent_path();
        co_await blocking([this, &dir] { wd_ = events_.add_parent(dir); });
        for (;;) {
            if (!wd_)
                timer_.expires_after(tick_);
            else
                timer_.expires_at(steady_clock::time_point::max());
            const auto woke = co_await next_wake(events_, timer_, buffer_, read_size_);
            if (woke == Woke::Stopped) co_return;
            bool touched = false;
            if (woke == Woke::Tick) {
                // The folder appeared, perhaps with the file.
                co_await blocking([this, &dir] { wd_ = events_.add_parent(dir); });
                touched = wd_.has_value();
            } else {
                touched = take_events();
            }
            if (touched) co_await blocking([this] { call_changed(); });
        }
    }

  private:
    void call_changed()
    {
        detail::calling_task = task_;
        changed_();
        detail::calling_task = nullptr;
    }

    bool take_events()
    {
        bool touched = false;
        each_event(std::span(buffer_.data(), read_size_),
                   [&](const inotify_event& event, std::string_view name) {
                       if (event.wd != wd_) return;
                       if (event.mask & end_of_watch) {
                           events_.release(*wd_);
                           wd_.reset();
                           touched = true;
                       } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM)) &&
                                  name == file_.filename().native()) {
                           touched = true;
                       }
                   });
        return touched;
    }

    const fs::path file_;
    const std::function<void()> changed_;
    const std::chrono::milliseconds tick_;
    const detail::TaskEnd* task_;

    Inotify events_;
    asio::steady_timer timer_;
    std::optional<int> wd_;
    alignas(inotify_event) std::array<char, 4096> buffer_;
    std::size_t read_size_ = 0;
};

// Marks the task's end when the coroutine frame holding it is destroyed,
// whether or not the task ever ran.
class EndMark
{
  public:
    explicit EndMark(std::shared_ptr<detail::TaskEnd> end) : end_(std::move(end)) {}
    EndMark(EndMark&& other) noexcept : end_(std::move(other.end_)) {}
    EndMark& operator=(EndMark&&) = delete;
    ~EndMark()
    {
        if (end_) end_->mark();
    }

    const detail::TaskEnd* task() const { return end_.get(); }

  private:
    std::shared_ptr<detail::TaskEnd> end_;
};

asio::awaitable<void> watch_task(std::vector<WatchFolder> folders, std::vector<std::string> taken,
                                 AddVideo add, Tell tell, CancelToken stop, std::chrono::milliseconds tick,
                                 EndMark)
{
    Watcher watcher(co_await asio::this_coro::executor, std::move(folders), std::move(taken), std::move(add),
                    std::move(tell), std::move(stop), tick);
    co_await watcher.run();
}

asio::awaitable<void> follow_task(fs::path file, std::function<void()> changed,
                                  std::chrono::milliseconds tick, EndMark end)
{
    Follower follower(co_await asio::this_coro::executor, std::move(file), std::move(changed), tick,
                      end.task());
    co_await follower.run();
}

} // namespace

namespace detail {

// Starts `task(stop, end)` on the runtime and hands back its handle.
template <class Task>
WatchHandle launch(Runtime& runtime, Task task)
{
    CancelToken stop;
    auto end = std::make_shared<TaskEnd>();
    runtime.spawn(task(stop, EndMark(end)), stop);
    return WatchHandle(runtime, stop, std::move(end));
}

} // namespace detail

WatchHandle spawn(std::vector<WatchFolder> folders, std::vector<std::string> taken, Runtime& runtime,
                  AddVideo add, Tell tell, std::chrono::milliseconds tick)
{
    return detail::launch(runtime, [&](CancelToken stop, EndMark end) {
        return watch_task(std::move(folders), std::move(taken), std::move(add), std::move(tell),
                          std::move(stop), tick, std::move(end));
    });
}

WatchHandle follow(fs::path file, Runtime& runtime, std::function<void()> changed,
                   std::chrono::milliseconds tick)
{
    return detail::launch(runtime, [&](CancelToken, EndMark end) {
        return follow_task(std::move(file), std::move(changed), tick, std::move(end));
    });
}

WatchHandle::WatchHandle(Runtime& runtime, CancelToken stop, std::shared_ptr<detail::TaskEnd> end)
    : runtime_(&runtime), stop_(std::move(stop)), end_(std::move(end))
{
}

WatchHandle::WatchHandle(WatchHandle&& other) noexcept
    : runtime_(other.runtime_), stop_(std::move(other.stop_)), end_(std::move(other.end_))
{
}

WatchHandle& WatchHandle::operator=(WatchHandle&& other) noexcept
{
    if (this == &other) return *this;
    WatchHandle old(std::move(*this));
    runtime_ = other.runtime_;
    stop_ = std::move(other.stop_);
    end_ = std::move(other.end_);
    return *this;
}

WatchHandle::~WatchHandle()
{
    if (!end_) return;
    stop();
    // An unfinished task keeps the runtime alive, so it may be asked.
    if (end_->has_ended() || end_.get() == detail::calling_task ||
        runtime_->executor().running_in_this_thread())
        return;
    end_->wait();
}

void WatchHandle::stop() const
{
    stop_.cancel();
}

std::vector<fs::path> scan(const WatchFolder& folder, const std::vector<std::string>& taken)
{
    std::vector<fs::path> found;
    walk(
        folder.path, folder.recursive, [](const fs::path&) { return true; },
        [&](const fs::path& dir, int dir_fd, const char* name) {
            if (wanted_in(dir_fd, name, folder, taken)) found.push_back(dir / name);
        });
    return found;
}

bool wanted(const fs::path& file, const WatchFolder& folder, const std::vector<std::string>& taken)
{
    return wanted_name(file.filename().native(), folder) && !has_subtitle_in(AT_FDCWD, file.c_str(), taken) &&
           wanted_attributes(AT_FDCWD, file.c_str(), folder);
}

const WatchFolder* folder_for(const fs::path& path, const std::vector<WatchFolder>& folders)
{
    for (const auto& folder : folders) {
        const auto base = without_trailing_separator(folder.path);
        if (folder.recursive ? starts_with(path, base) : path.parent_path() == base) return &folder;
    }
    return nullptr;
}

std::uint64_t unix_secs(std::optional<std::chrono::system_clock::time_point> time)
{
    if (!time) return 0;
    const auto since = time->time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

} // namespace orvanta::watch
