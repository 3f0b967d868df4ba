#pragma once

// Watched folders: new videos in them become jobs once they have finished
// being written.
//
// inotify brings candidates in as soon as they appear; a full scan at start
// and then once a minute catches whatever the events missed, including files
// that arrived while nothing was watching. A video still being copied in is
// never taken half-written:
// - a file moved in (a rename) is complete, and handed over at once;
// - one written in place waits for its writer to close it, however long the
//   writer pauses, and then for its size to hold over three ticks;
// - one without such events (a network file system, a scan) waits for its
//   size to hold over three ticks, unless it was already untouched that
//   long when found;
// and none goes while a program has it open for writing, where the system
// can tell.
//
// A file handed over comes back when it changes (its size or modification
// time, or moved away and back), so a job that failed on a partial copy is
// offered again once the copy is complete. What was handed over is
// forgotten once the file has subtitles or is gone.
//
// A folder that is not there (not yet created, deleted, on a drive not yet
// mounted) is waited for at its nearest existing parent and watched, and
// scanned, once it appears.
//
// Which files a folder's scan and its events bring in is decided in
// watched_files.hpp; following the settings file, in file_follower.hpp.

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "core/watched_files.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::watch {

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

// Watches `folders` and hands each new video that `wanted` accepts to `add`
// once. `tick` is shortened only by tests; everything else counts in ticks.
// Never fails: folders that cannot be watched or listed are skipped.
//
// Dropping the handle stops the watcher and closes its inotify instance;
// `add` and `tell` are called on the worker threads, where the handle does
// not wait for the task (task.hpp), so either may drop it.
TaskHandle spawn(std::vector<WatchFolder> folders, std::vector<std::string> taken, Runtime& runtime,
                 AddVideo add, Tell tell, std::chrono::milliseconds tick = tick_interval);

} // namespace orvanta::watch
