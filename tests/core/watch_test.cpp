/*
 * Exercises the folder watcher started by watch::spawn, and the engine's use of it, with real
 * files in temporary directories. The Added recorder keeps every handed-over path with a
 * steady-clock time and every note with its fleeting flag. Its wait_for blocks on a condition
 * variable until the expected paths appear. Timing checks are multiples of the tick passed to
 * spawn, and inotify descriptors counted under /proc/self/fd show when a watcher opens and closes
 * its event source. Each test declares Added before the handle, so the handle is destroyed first
 * and the callbacks never outlive the recorder.
 */
#include "core/watch.hpp"

#include "core/engine.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TempDir;
using test::write_file;

// Wall-clock seconds for the last WatchFolder field; the FirstScan cases show files older than
// that value being skipped.
std::uint64_t now_secs()
{
    return watch::unix_secs(std::chrono::system_clock::now());
}

// Open inotify instances of this process.
int inotify_instances()
{
    // Linux only: each fd whose link target is the inotify anonymous inode counts once; if /proc
    // cannot be read, the error code leaves the loop empty and the count is zero, and a link that
    // fails to read yields an empty path that never matches.
    int count = 0;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        if (fs::read_symlink(fd.path(), link_error) == "anon_inode:inotify") ++count;
    }
    return count;
}

// Polls every 10ms until the deadline; the last check after the loop means a predicate that turns
// true right at the limit still passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit)
{
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
        if (pred()) return true;
    return pred();
}

// What a watcher hands over, with when.
class Added
{
  public:
    // The lambda captures this, so the recorder must outlive every watcher given this sink.
    watch::AddVideo sink()
    {
        return [this](const fs::path& video) {
            std::lock_guard lock(mutex_);
            // Repeats are appended rather than merged, which is how counts() detects a video
            // handed over twice.
            videos_.push_back({video, Clock::now()});
            // Wakes wait_for, which rechecks its predicate under the same mutex.
            changed_.notify_all();
        };
    }

    // How often each video was handed over.
    std::map<fs::path, int> counts() const
    {
        std::lock_guard lock(mutex_);
        std::map<fs::path, int> counts;
        for (const auto& [video, at] : videos_) ++counts[video];
        return counts;
    }

    // Notes wake no one; tests read them by polling or after a sleep.
    watch::Tell tell()
    {
        return [this](std::string note, bool fleeting) {
            std::lock_guard lock(mutex_);
            notes_.emplace_back(std::move(note), fleeting);
        };
    }

    // What the watcher said, each with whether it was fleeting.
    std::vector<std::pair<std::string, bool>> notes() const
    {
        std::lock_guard lock(mutex_);
        return notes_;
    }

    // Entries are appended in arrival order, so the first match is the earliest handover.
    std::optional<Clock::time_point> first_time(const fs::path& video) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, at] : videos_)
            if (path == video) return at;
        return std::nullopt;
    }

    // Waits until every one of `videos` was handed over.
    bool wait_for(const std::vector<fs::path>& videos, std::chrono::milliseconds limit) const
    {
        std::unique_lock lock(mutex_);
        // The limit covers the whole wait, not each wakeup; false means some path was still
        // missing when it ran out.
        return changed_.wait_for(lock, limit, [&] {
            return std::ranges::all_of(videos, [&](const fs::path& video) {
                return std::ranges::any_of(videos_, [&](const auto& added) { return added.first == video; });
            });
        });
    }

  private:
    // Mutable so the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<fs::path, Clock::time_point>> videos_;
    std::vector<std::pair<std::string, bool>> notes_;
};

// Expected counts with each path at 1; a path listed twice still maps to 1.
std::map<fs::path, int> once_each(const std::vector<fs::path>& videos)
{
    std::map<fs::path, int> counts;
    for (const auto& video : videos) counts[video] = 1;
    return counts;
}

// Flat folders miss sub/h.mp4, hidden paths, non-video names, empty videos and videos whose
// matching subtitle is non-empty are skipped, while extensions match regardless of case (b.MKV).
TEST(Watch, FirstScanTakesWhatEachFolderAsksForOnce)
{
    TempDir dir;
    // Two thousand seconds ahead, so the file's time lies past the now+1000 cutoff of its folder
    // while old.mp4 falls before it.
    const auto later = fs::file_time_type::clock::now() + 2000s;
    struct Case
    {
        WatchFolder folder;
        std::vector<std::pair<std::string, std::string>> files; // name, content
        std::vector<std::string> taken;
    };
    const std::vector<Case> cases = {
        {{dir / "all", true, true, false, 0},
         {{"a.mp4", "v"},
          {"sub/b.MKV", "v"},
          {".hidden/c.mp4", "v"},
          {".d.mp4", "v"},
          {"notes.txt", "v"},
          {"e.mp4", "v"},
          {"e.srt", "1\n"},
          {"f.mp4", "v"},
          {"f.srt", ""}, // an empty subtitle file does not count
          {"i.mp4", "v"},
          {"i.en.vtt", "WEBVTT\n"},
          {"j.mp4", "v"},
          {"j.de.srt", "1\n"}, // no name the settings give
          {"empty.mp4", ""}},
         {"a.mp4", "sub/b.MKV", "f.mp4", "j.mp4"}},
        {{dir / "flat", false, true, false, 0}, {{"g.mp4", "v"}, {"sub/h.mp4", "v"}}, {"g.mp4"}},
        {{dir / "added_later", true, false, false, now_secs() + 1000},
         {{"old.mp4", "v"}, {"changed_since.mp4", "v"}},
         {"changed_since.mp4"}},
        {{dir / "added_before", true, false, false, now_secs() - 1000}, {{"k.mp4", "v"}}, {"k.mp4"}},
        {{dir / "codes", true, true, true, 0}, {{"ABC-123.mp4", "v"}, {"holiday.mp4", "v"}}, {"ABC-123.mp4"}},
    };
    std::vector<WatchFolder> folders;
    std::vector<fs::path> taken;
    for (const auto& c : cases) {
        for (const auto& [name, content] : c.files) write_file(c.folder.path / name, content);
        for (const auto& name : c.taken) taken.push_back(c.folder.path / name);
        folders.push_back(c.folder);
    }
    // Set after the writes, since writing the file would overwrite its time.
    fs::last_write_time(dir / "added_later/changed_since.mp4", later);

    Added added;
    Runtime rt;
    const auto tick = 50ms;
    // The empty Tell means no notes are collected here.
    auto handle = watch::spawn(folders, {".srt", ".en.vtt"}, rt, added.sink(), {}, tick);
    ASSERT_TRUE(added.wait_for(taken, 5s));
    // Long enough for the next full scan, which must not hand anything over again.
    std::this_thread::sleep_for(tick * 16);
    // Sixteen 50ms ticks are 800ms, past the 600ms full scan that twelve ticks give, so a second
    // handover would show up as a count of 2.
    EXPECT_EQ(added.counts(), once_each(taken));
}

TEST(Watch, EventsBringNewFilesInBeforeTheNextScan)
{
    TempDir dir;
    const auto tree = dir / "tree";
    const auto flat = dir / "flat";
    fs::create_directories(tree);
    fs::create_directories(flat);
    write_file(dir / "outside/moved_dir/b.mp4", "v");
    write_file(dir / "outside/c.mp4", "v");

    Added added;
    Runtime rt;
    // With one-second ticks the next full scan is twelve seconds away: what
    // is handed over before that came from events.
    const auto tick = 1000ms;
    auto handle = watch::spawn({{tree, true, false, false, now_secs() - 10}, {flat, false, false, false, 0}},
                               {".srt"}, rt, added.sink(), {}, tick);
    // Waiting for the inotify instance ensures the watches exist before files change; this assumes
    // no other inotify user in the process.
    ASSERT_TRUE(eventually([] { return inotify_instances() == 1; }, 5s));
    std::this_thread::sleep_for(300ms); // past the first scan

    // The nested directory did not exist, so the watcher must follow directories created under the
    // tree.
    write_file(tree / "new/deep/a.mp4", "v");
    // A directory moved in brings its existing file b.mp4 without any write event inside the tree.
    fs::rename(dir / "outside/moved_dir", tree / "moved_dir");
    fs::rename(dir / "outside/c.mp4", tree / "c.mp4");
    // Neither the hidden directory's file nor the hidden file is expected.
    write_file(tree / ".later/d.mp4", "v");
    write_file(tree / ".partial.mp4", "v");
    // Written before its video, so done.mp4 already has a subtitle and is not expected.
    write_file(tree / "done.srt", "1\n");
    write_file(tree / "done.mp4", "v");
    write_file(flat / "e.mp4", "v");
    // The flat folder does not descend, so only e.mp4 there counts.
    write_file(flat / "sub/f.mp4", "v");
    write_file(tree / "gone.mp4", "v");
    // One tick is less than the two a new file needs to settle, so gone.mp4 is removed before it
    // could be handed over.
    std::this_thread::sleep_for(tick);
    fs::remove(tree / "gone.mp4");

    const std::vector<fs::path> taken = {tree / "new/deep/a.mp4", tree / "moved_dir/b.mp4", tree / "c.mp4",
                                         flat / "e.mp4"};
    ASSERT_TRUE(added.wait_for(taken, 8s));
    // Exact counts also prove nothing unexpected was taken.
    EXPECT_EQ(added.counts(), once_each(taken));
}

TEST(Watch, SlowlyWrittenVideoIsHandedOverOnceAfterItSettles)
{
    TempDir dir;
    Added added;
    Runtime rt;
    const auto tick = 200ms;
    auto handle =
        watch::spawn({{dir.path(), true, false, false, 0}}, {".srt"}, rt, added.sink(), added.tell(), tick);
    std::this_thread::sleep_for(2 * tick);

    const auto video = dir / "slow.mp4";
    // Twelve 4096-byte appends 40ms apart (tick/5) keep the size changing for about 440ms, longer
    // than the two ticks a steady size would need.
    for (int piece = 0; piece < 12; ++piece) {
        if (piece > 0) std::this_thread::sleep_for(tick / 5);
        std::ofstream(video, std::ios::binary | std::ios::app) << std::string(4096, 'v');
    }
    const auto written = Clock::now();
    ASSERT_TRUE(added.wait_for({video}, 5s));
    // Two ticks at least after the last piece, which the next tick sees.
    EXPECT_GE(*added.first_time(video), written + 2 * tick) << "handed over before its size settled";
    std::this_thread::sleep_for(tick * 5);
    EXPECT_EQ(added.counts(), once_each({video}));
    // Said once, not on every tick it was measured.
    using Notes = std::vector<std::pair<std::string, bool>>;
    // A single fleeting note shows the wait is announced once, however many ticks measured the
    // file.
    EXPECT_EQ(added.notes(), (Notes{{"Waiting for slow.mp4 to finish copying", true}}));
}

// Sizes that hold while a copy pauses do not make it complete: only its
// writer's close does. A file moved in is complete at once.
TEST(Watch, AMovedInFileGoesAtOnceAndAPausedCopyOnlyOnceClosed)
{
    TempDir dir;
    const auto folder = dir / "in";
    fs::create_directories(folder);
    write_file(dir / "whole.mp4", "v");
    Added added;
    Runtime rt;
    const auto tick = 300ms;
    auto handle = watch::spawn({{folder, true, false, false, now_secs() - 10}}, {".srt"}, rt, added.sink(),
                               added.tell(), tick);
    // Two ticks let the first scan of the empty folder finish before anything arrives.
    std::this_thread::sleep_for(2 * tick);

    const auto whole = folder / "whole.mp4";
    const auto moved = Clock::now();
    fs::rename(dir / "whole.mp4", whole);
    ASSERT_TRUE(added.wait_for({whole}, 5s));
    // A rename completes the file at once, so it must arrive within one 300ms tick.
    EXPECT_LT(*added.first_time(whole) - moved, tick) << "a moved-in file waited to settle";

    const auto stalled = folder / "stalled.mp4";
    std::ofstream copy(stalled, std::ios::binary);
    // The flush makes the bytes visible while the stream stays open, so the size holds steady for
    // 2.4 seconds.
    copy << std::string(4096, 'v') << std::flush;
    std::this_thread::sleep_for(8 * tick);
    EXPECT_FALSE(added.first_time(stalled)) << "handed over while its copy was paused";
    copy << std::string(4096, 'w');
    copy.close();
    const auto closed = Clock::now();
    ASSERT_TRUE(added.wait_for({stalled}, 5s));
    // Closing starts the settle wait, which still takes two ticks.
    EXPECT_GE(*added.first_time(stalled), closed + 2 * tick);

    using Notes = std::vector<std::pair<std::string, bool>>;
    // Only the paused copy produced a note; the moved-in file produced none.
    EXPECT_EQ(added.notes(), (Notes{{"Waiting for stalled.mp4 to finish copying", true}}));
}

// After a restart, files that are complete go at the first scan; one
// written just now waits to settle, one still open for writing until it is
// closed.
TEST(Watch, FilesCompleteAtStartGoAtOnce)
{
    TempDir dir;
    const auto old = dir / "old.mp4", fresh = dir / "fresh.mp4", open = dir / "open.mp4";
    for (const auto& file : {old, fresh, open}) write_file(file, "v");
    // Backdated an hour so old.mp4 looks long finished; open.mp4 shares the old time yet is still
    // held open.
    for (const auto& file : {old, open}) fs::last_write_time(file, fs::file_time_type::clock::now() - 1h);
    std::ofstream writer(open, std::ios::binary | std::ios::app);

    Added added;
    Runtime rt;
    const auto tick = 300ms;
    const auto started = Clock::now();
    auto handle = watch::spawn({{dir.path(), true, true, false, 0}}, {".srt"}, rt, added.sink(), {}, tick);
    ASSERT_TRUE(added.wait_for({old, fresh}, 5s));
    // Complete at start, so it goes within the first tick.
    EXPECT_LT(*added.first_time(old) - started, tick);
    // Written just before start, so it waits the usual two ticks.
    EXPECT_GE(*added.first_time(fresh) - started, 2 * tick);
    std::this_thread::sleep_for(4 * tick);
    // An hour-old time does not release a file that is still open for writing.
    EXPECT_FALSE(added.first_time(open)) << "handed over while open for writing";
    writer.close();
    ASSERT_TRUE(added.wait_for({open}, 5s));
    EXPECT_EQ(added.counts(), once_each({old, fresh, open}));
}

// A job that failed on a file may succeed once the file changed: what was
// handed over comes back when its size or time changes or it is moved away
// and back, and not otherwise.
TEST(Watch, AHandedOverFileComesBackWhenItChanges)
{
    TempDir dir;
    const auto folder = dir / "in";
    const auto video = folder / "clip.mp4";
    write_file(video, "partial");
    // Backdated so the first scan hands it over at once.
    fs::last_write_time(video, fs::file_time_type::clock::now() - 1h);
    Added added;
    Runtime rt;
    const auto tick = 100ms;
    auto handle = watch::spawn({{folder, true, true, false, 0}}, {".srt"}, rt, added.sink(), {}, tick);
    // counts() returns a copy, so operator[] on it inserts nothing into the recorder.
    const auto handed = [&] { return added.counts()[video]; };
    ASSERT_TRUE(eventually([&] { return handed() == 1; }, 5s));

    // Each change alters size, time or presence: appending grows the file, touching sets a time
    // other than the hour-old one, and two ticks away let the watcher see it gone.
    const std::pair<std::string, std::function<void()>> changes[] = {
        {"completed", [&] { std::ofstream(video, std::ios::app) << " and the rest"; }},
        {"touched", [&] { fs::last_write_time(video, fs::file_time_type::clock::now() - 1min); }},
        {"moved away and back",
         [&] {
             fs::rename(video, dir / "clip.mp4");
             std::this_thread::sleep_for(2 * tick);
             fs::rename(dir / "clip.mp4", video);
         }},
    };
    // Starts at the first-scan handover; resyncing from handed() keeps one failed step from
    // shifting the rest.
    int count = 1;
    for (const auto& [how, change] : changes) {
        change();
        EXPECT_TRUE(eventually([&] { return handed() == count + 1; }, 5s)) << how;
        count = handed();
    }
    // Past a full scan, unchanged: not again.
    std::this_thread::sleep_for(15 * tick);
    EXPECT_EQ(handed(), count);
    EXPECT_EQ(count, 4);
}

// Events alone (the next full scan is far off) find a folder made after the
// watcher started, and the same folder made again after it was deleted or
// moved away; each absence is told once.
TEST(Watch, AMissingFolderIsWatchedOnceItAppearsAndAgainAfterItReturns)
{
    TempDir dir;
    const auto folder = dir / "not/yet";
    Added added;
    Runtime rt;
    const auto tick = 500ms;
    auto handle = watch::spawn({{folder, true, false, false, now_secs() - 10}}, {".srt"}, rt, added.sink(),
                               added.tell(), tick);
    // The absence note is not fleeting, and only this exact pair is counted.
    const auto waiting = "Waiting for " + folder.string() + " to appear";
    const auto absences = [&] { return std::ranges::count(added.notes(), std::pair(waiting, false)); };
    ASSERT_TRUE(eventually([&] { return absences() == 1; }, 5s));

    const std::pair<std::string, std::function<void()>> goings[] = {
        {"deleted", [&] { fs::remove_all(dir / "not"); }},
        {"moved", [&] { fs::rename(folder, dir / "moved"); }},
    };
    std::vector<fs::path> taken;
    for (const auto& [how, go] : goings) {
        // Recreated each round, the first time after deletion removed its parent as well.
        fs::create_directories(folder);
        taken.push_back(folder / ("before_" + how + ".mp4"));
        write_file(taken.back(), "v");
        ASSERT_TRUE(added.wait_for(taken, 5s)) << how;
        const auto told = absences();
        go();
        // Each departure must produce exactly one more absence note.
        EXPECT_TRUE(eventually([&] { return absences() == told + 1; }, 5s)) << how;
    }
    fs::create_directories(folder);
    taken.push_back(folder / "back.mp4");
    write_file(taken.back(), "v");
    // What lands in the moved folder is no longer this watcher's.
    write_file(dir / "moved/late.mp4", "v");
    ASSERT_TRUE(added.wait_for(taken, 5s));
    std::this_thread::sleep_for(4 * tick);
    EXPECT_EQ(added.counts(), once_each(taken));
    // Three absences: at start, after deletion, after the move.
    EXPECT_EQ(absences(), 3);
}

TEST(Watch, DroppingTheHandleStopsTheTaskAndClosesItsEvents)
{
    TempDir dir;
    Added added;
    Runtime rt;
    const auto tick = 50ms;
    const int before = inotify_instances();
    // Owned only by the sink lambda once moved in; task_state expires when the task releases that
    // lambda.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> task_state = alive;
    {
        auto handle = watch::spawn(
            {{dir.path(), true, true, false, 0}}, {".srt"}, rt,
            [alive = std::move(alive), sink = added.sink()](const fs::path& video) { sink(video); }, {},
            tick);
        ASSERT_TRUE(eventually([&] { return inotify_instances() == before + 1; }, 5s));
    }
    // Checked without polling, so dropping the handle must close the instance before the scope
    // ends.
    EXPECT_EQ(inotify_instances(), before);
    EXPECT_TRUE(task_state.expired()) << "the task still holds what it was given";

    write_file(dir / "late.mp4", "v");
    // Eight ticks is long enough for events or settling to deliver late.mp4 had the watcher
    // survived.
    std::this_thread::sleep_for(tick * 8);
    EXPECT_TRUE(added.counts().empty());
}

// The engine starts watching the configured folders, and a save without
// them stops the watcher before returning.
TEST(WatchEngine, RestartWatchingSwapsTheWatcher)
{
    // Environment overrides last for the test's scope; the second one passes nullptr for its
    // value.
    TempDir dir;
    test::ScopedEnv store("ORVANTA_SECRET_STORE", "file");
    test::ScopedEnv key("ELEVENLABS_API_KEY", nullptr);
    const auto paths = Paths::under(dir / "home");
    const auto folder = dir / "videos";
    write_file(folder / "a.mp4", "not really a video");
    Config config;
    config.watch = {{folder, true, true, false, 0}};
    ASSERT_TRUE(config.save(paths));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Job> queued;
    // Keeps only job changes whose state is Queued; other events are ignored.
    auto sink = [&](const Event& event) {
        const auto* job_changed = std::get_if<JobChanged>(&event);
        if (!job_changed || !std::holds_alternative<Queued>(job_changed->job.state)) return;
        std::lock_guard lock(mutex);
        queued.push_back(job_changed->job);
        changed.notify_all();
    };

    // One instance follows the settings file for as long as the engine
    // watches; the other is the watcher's.
    const int before = inotify_instances() + 1;
    // The engine's start is expected to add the settings-file instance plus one for the watcher.
    Runtime rt;
    auto engine = Engine::start(paths, std::nullopt, rt, sink);
    ASSERT_TRUE(eventually([&] { return inotify_instances() == before + 1; }, 5s));
    {
        std::unique_lock lock(mutex);
        // Three ticks of the product's five seconds.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !queued.empty(); }));
        // The queued job carries the canonical path, so the comparison canonicalises the folder
        // path too.
        EXPECT_EQ(queued.front().path, fs::canonical(folder / "a.mp4"));
        EXPECT_TRUE(queued.front().from_watch);
        EXPECT_FALSE(queued.front().replace);
    }

    config.watch = {{dir / "elsewhere", true, true, false, 0}};
    // The new folder does not exist, yet a replacement watcher still holds one instance while it
    // waits for it.
    ASSERT_TRUE(engine.set_config(config));
    EXPECT_TRUE(eventually([&] { return inotify_instances() == before + 1; }, 5s));
    config.watch.clear();
    ASSERT_TRUE(engine.set_config(config));
    // Checked at once: set_config without folders returns only after the watcher is gone.
    EXPECT_EQ(inotify_instances(), before);

    std::lock_guard lock(mutex);
    // The swaps queued nothing further, so a.mp4 was queued only once.
    EXPECT_EQ(queued.size(), 1u);
}

} // namespace
} // namespace orvanta
