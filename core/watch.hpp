#pragma once

// Watched folders: new videos in them become jobs once they have finished
// being written.
//
// inotify brings candidates in as soon as they appear; a full scan at start
// and then once a minute catches whatever the events missed, including files
// that arrived while nothing was watching. A candidate is handed over only
// after its size has stayed the same, and not zero, over three ticks, so a
// video still being copied in is never taken half-written.
//
// A folder that is not there (not yet created, deleted, on a drive not yet
// mounted) is waited for at its nearest existing parent and watched, and
// scanned, once it appears.

#include "core/config.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::watch {

class WatchHandle;

namespace detail {
struct TaskEnd;
template <class Task>
WatchHandle launch(Runtime& runtime, Task task);
} // namespace detail

// Receives each video that settled, on the runtime's threads. The engine
// passes its `add` (not a replacement, from a watched folder) through a weak
// reference: it keeps the watcher's handle in its own state, so a strong one
// would keep the engine alive through its own watcher.
using AddVideo = std::function<void(const std::filesystem::path&)>;

// Receives, on the runtime's threads, what the user should know about the
// watching itself: a folder that is not there, a new video that is still
// being copied in. Each is said once, not on every tick. `fleeting` marks
// word of work under way (the copying), stale once that is over.
using Tell = std::function<void(std::string message, bool fleeting)>;

inline constexpr std::chrono::milliseconds tick_interval{5000};

// Watches `folders` and hands each new video to `add` once; a video with a
// non-empty file beside it named by its stem and one of the `taken`
// endings (".srt", ".en.vtt") has subtitles and is passed over. `tick` is
// shortened only by tests; everything else counts in ticks. Never fails:
// folders that cannot be watched or listed are skipped.
WatchHandle spawn(std::vector<WatchFolder> folders, std::vector<std::string> taken, Runtime& runtime,
                  AddVideo add, Tell tell, std::chrono::milliseconds tick = tick_interval);

// Calls `changed`, on the blocking pool, each time `file` is written,
// replaced, moved away or deleted, and when the folder holding it appears
// or goes. A folder not there is looked for again every `tick`.
WatchHandle follow(std::filesystem::path file, Runtime& runtime, std::function<void()> changed,
                   std::chrono::milliseconds tick = tick_interval);

// The running watcher: its inotify instance and its task. Dropping the
// handle stops both. The destructor waits until the task has ended, except
// on one of the runtime's own threads, where waiting could block the very
// thread the task needs, and inside the task's own call-back, which the
// task waits for; the task then ends at its next waiting point, without
// handing over anything more.
class WatchHandle
{
  public:
    WatchHandle(WatchHandle&& other) noexcept;
    WatchHandle& operator=(WatchHandle&& other) noexcept;
    ~WatchHandle();

    // Stops the watcher without waiting for its task: nothing more is handed
    // over. Cheap enough to call under a lock.
    void stop() const;

  private:
    template <class Task>
    friend WatchHandle detail::launch(Runtime& runtime, Task task);
    WatchHandle(Runtime& runtime, CancelToken stop, std::shared_ptr<detail::TaskEnd> end);

    Runtime* runtime_;
    CancelToken stop_;
    std::shared_ptr<detail::TaskEnd> end_;
};

// Every file in `folder` (and, when it is recursive, in its sub-folders
// whose names do not begin with ".") that `wanted` accepts, in discovery
// order. Symbolic links inside the folder are not followed. Blocking.
std::vector<std::filesystem::path> scan(const WatchFolder& folder, const std::vector<std::string>& taken);

// Whether `file`, found in `folder`, should become a job now: a visible,
// unsubtitled video that is a regular file, carrying a product code when
// the folder asks for one, and new since the folder was added unless the
// folder takes files it already held. Blocking; safe on any thread.
bool wanted(const std::filesystem::path& file, const WatchFolder& folder,
            const std::vector<std::string>& taken);

// The first folder in list order that `path` belongs to: anywhere below a
// recursive folder, directly inside one that is not. Components are
// compared, so "/v/a" does not hold "/v/ab/x.mp4".
const WatchFolder* folder_for(const std::filesystem::path& path, const std::vector<WatchFolder>& folders);

// Whole seconds since the Unix epoch; 0 for a time before it or one that
// could not be read.
std::uint64_t unix_secs(std::optional<std::chrono::system_clock::time_point> time);

} // namespace orvanta::watch
