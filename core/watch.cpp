#include "core/watch.hpp"

#include "core/inotify.hpp"
#include "core/paths.hpp"
#include "core/tree_walk.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvanta::watch {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr int ticks_per_scan = 12;
constexpr std::uint32_t settled_count = 2; // three equal sizes in a row
// How long a file written to waits for its writer's close when the system
// cannot tell whether anyone has it open: a copy paused that long is rare,
// a close that never comes (a time changed in place) is not.
constexpr std::uint32_t writer_patience = 60;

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

// A file waited for until it is complete.
struct Settling
{
    std::optional<std::uint64_t> last_size; // at the last tick
    std::uint32_t stable_count = 0;
    bool writing = false; // events showed a writer that has not closed it yet
    bool told = false;    // the user was told it is being waited for
};

// What an event says of a file.
enum class Sign
{
    Whole,   // moved in: complete
    Writing, // made or written to: a writer has it open
    Closed,  // its writer closed it
    Touched, // its attributes changed
};

// A file a scan found that the watcher does not wait for yet.
struct Found
{
    fs::path path;
    bool complete = false; // untouched for the settle time, open for writing nowhere we can tell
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
          tell_(std::move(tell)), stop_(std::move(stop)), tick_(tick), events_(executor, 64 * 1024),
          timer_(executor)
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
            const auto woke = co_await events_.next_wake(timer_);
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
        for (const auto& event : events_.events()) {
            if (event.mask & IN_Q_OVERFLOW) {
                // Events were lost, new directories and folders among them
                // perhaps, and writers' closes: sizes alone decide for now.
                rewatch_ = true;
                resolve_ = true;
                rescan_countdown_ = 0;
                for (auto& [key, entry] : pending_) entry.writing = false;
                continue;
            }
            if (event.mask & end_of_watch) {
                end_watch(event.wd, event.mask & IN_IGNORED);
                continue;
            }
            // Something appeared where a missing folder is waited for.
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && waited_at(event.wd)) resolve_ = true;
            const auto* dir = events_.dir(event.wd);
            if (!dir || !dir->tree || event.name.empty()) continue;
            auto path = dir->path / event.name;
            if (!(event.mask & IN_ISDIR))
                file_event(path, event.mask);
            else if (event.mask & IN_MOVED_FROM)
                events_.forget_tree(path);
            else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && dir->recursive && !hidden(event.name))
                new_dirs.push_back(std::move(path));
        }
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
            return sort_found(std::move(files));
        });
        for (auto& note : notes) say(std::move(note), false);
        take_found(std::move(found));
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
            return sort_found(std::move(files));
        });
        take_found(std::move(found));
    }

    void file_event(const fs::path& path, std::uint32_t mask)
    {
        if (mask & (IN_DELETE | IN_MOVED_FROM))
            forget(path.native());
        else if (mask & IN_MOVED_TO)
            consider(path, Sign::Whole);
        else if (mask & (IN_CREATE | IN_MODIFY))
            consider(path, Sign::Writing);
        else if (mask & IN_CLOSE_WRITE)
            consider(path, Sign::Closed);
        else if (mask & IN_ATTRIB)
            consider(path, Sign::Touched);
    }

    // A file gone or moved away: what comes back under its name is new.
    void forget(const std::string& key)
    {
        pending_.erase(key);
        handed_.erase(key);
    }

    // A path named by an event. Bursts of events for one file waited for
    // cost a lookup each; a new one or one already handed over reaches the
    // disk, and the latter comes back only when it changed since.
    void consider(const fs::path& path, Sign sign)
    {
        const auto& key = path.native();
        if (const auto entry = pending_.find(key); entry != pending_.end()) {
            if (sign == Sign::Whole) {
                pending_.erase(entry);
                hand_over(key);
            } else {
                note(entry->second, sign);
            }
            return;
        }
        if (const auto handed = handed_.find(key); handed != handed_.end()) {
            if (sign != Sign::Writing && state_of(path) == handed->second) return;
            handed_.erase(handed);
        }
        const auto* folder = folder_for(path, folders_);
        if (!folder || !wanted(path, *folder, taken_)) return;
        if (sign == Sign::Whole && writers_of(path) != Writers::Some) return hand_over(key);
        note(pending_[key], sign == Sign::Whole ? Sign::Writing : sign);
    }

    static void note(Settling& entry, Sign sign)
    {
        if (sign == Sign::Writing) entry.writing = true;
        if (sign != Sign::Closed) return;
        // The settle time counts from the close.
        entry.writing = false;
        entry.stable_count = 0;
    }

    // Which files a scan found are new to the watcher, or changed since they
    // were handed over, and whether each looks complete already: untouched
    // for the settle time and open for writing nowhere, as after a restart.
    // Blocking; reads the watcher's state while the task waits.
    std::vector<Found> sort_found(std::vector<fs::path> files) const
    {
        const auto settle_time = tick_ * settled_count;
        std::vector<Found> found;
        for (auto& file : files) {
            const auto& key = file.native();
            if (pending_.contains(key)) continue;
            const auto state = state_of(file);
            if (!state) continue;
            if (const auto handed = handed_.find(key); handed != handed_.end() && handed->second == *state)
                continue;
            const auto age = std::chrono::system_clock::now().time_since_epoch() -
                             std::chrono::nanoseconds(state->modified_ns);
            const bool complete = age >= settle_time && writers_of(file) != Writers::Some;
            found.push_back({std::move(file), complete});
        }
        return found;
    }

    void take_found(std::vector<Found> found)
    {
        for (auto& file : found) {
            handed_.erase(file.path.native());
            if (file.complete)
                hand_over(file.path.native());
            else
                pending_.try_emplace(file.path.native());
        }
    }

    // Handed-over files that are subtitled or gone need no memory: a file
    // that comes back is new. Blocking, as `sort_found`.
    std::vector<std::string> done_with() const
    {
        std::vector<std::string> done;
        for (const auto& [key, state] : handed_) {
            const fs::path path = key;
            const auto* folder = folder_for(path, folders_);
            if (!folder || !wanted(path, *folder, taken_)) done.push_back(key);
        }
        return done;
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
            auto [found, done] = co_await blocking(
                [this] { return std::pair(sort_found(scan_all(folders_, taken_)), done_with()); });
            for (const auto& key : done) handed_.erase(key);
            take_found(std::move(found));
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

    // Measures every pending file; returns those complete: closed by their
    // writer, where events tell of one, and the same non-zero size over
    // three ticks, and open for writing nowhere. A file that is gone leaves.
    // The wait is told once a file is seen being written, or empty.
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
            const auto writers = writers_of(it->first);
            // A time changed in place looks like a write that no close
            // follows.
            if (entry.writing && (writers == Writers::None ||
                                  (writers == Writers::Unknown && entry.stable_count >= writer_patience)))
                entry.writing = false;
            // An empty file has yet to be written too.
            const bool unfinished =
                entry.writing || size == 0 || (entry.last_size && size != *entry.last_size);
            if (!entry.told && unfinished) {
                entry.told = true;
                say_settling(it->first);
            }
            entry.stable_count = size == entry.last_size && size != 0 ? entry.stable_count + 1 : 0;
            entry.last_size = size;
            if (entry.writing || entry.stable_count < settled_count || writers == Writers::Some) {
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
    // or scan may bring it back. What it is now is kept, so it comes back
    // when it changes (a job that failed on it may succeed then).
    void hand_over(const std::string& key)
    {
        const fs::path path = key;
        const auto* folder = folder_for(path, folders_);
        if (!folder || !wanted(path, *folder, taken_)) return;
        const auto state = state_of(path);
        if (!state) return;
        handed_.insert_or_assign(key, *state);
        add_(path);
    }

    const std::vector<WatchFolder> folders_;
    const std::vector<std::string> taken_;
    const AddVideo add_;
    const Tell tell_;
    const CancelToken stop_;
    const std::chrono::milliseconds tick_;

    Inotify events_;
    asio::steady_timer timer_;

    std::vector<Root> roots_; // one for each of `folders_`, in order
    std::unordered_map<std::string, Settling> pending_;
    // Files handed over, as they were then; those subtitled or gone are
    // dropped at each full scan.
    std::unordered_map<std::string, FileState> handed_;
    int rescan_countdown_ = 0;
    bool rewatch_ = false;
    bool resolve_ = false;
};

asio::awaitable<void> watch_task(std::vector<WatchFolder> folders, std::vector<std::string> taken,
                                 AddVideo add, Tell tell, CancelToken stop, std::chrono::milliseconds tick)
{
    Watcher watcher(co_await asio::this_coro::executor, std::move(folders), std::move(taken), std::move(add),
                    std::move(tell), std::move(stop), tick);
    co_await watcher.run();
}

} // namespace

TaskHandle spawn(std::vector<WatchFolder> folders, std::vector<std::string> taken, Runtime& runtime,
                 AddVideo add, Tell tell, std::chrono::milliseconds tick)
{
    return TaskHandle::spawn(runtime, [&](TaskContext self) {
        return watch_task(std::move(folders), std::move(taken), std::move(add), std::move(tell),
                          self.stop_token(), tick);
    });
}

} // namespace orvanta::watch
