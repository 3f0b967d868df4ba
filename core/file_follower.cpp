/*
 * Runs one coroutine per followed file that watches the file's parent folder through inotify and
 * calls back when the file is touched. run first tries to add a watch on the folder; while there
 * is none a timer wakes it every tick to try again, and once there is one the timer never expires,
 * so only folder events or a stop wake the loop. take_events keeps only events for the current
 * watch that name the file or end the watch, which drops it and returns to polling. The callback
 * runs on the blocking pool through the task's context.
 */
#include "core/file_follower.hpp"

#include "core/inotify.hpp"

#include <asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace orvanta::watch {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// Watches the folder holding one file for what replaces, writes or removes
// that file.
class Follower
{
  public:
    Follower(const asio::any_io_executor& executor, fs::path file, std::function<void()> changed,
             std::chrono::milliseconds tick, TaskContext self)
        : file_(std::move(file)), changed_(std::move(changed)), tick_(tick), self_(std::move(self)),
          events_(executor, 4096), timer_(executor)
    {
    }

    asio::awaitable<void> run()
    {
        const auto dir = file_.parent_path();
        // Adding a watch is a blocking call, so it runs on the blocking pool; an empty result
        // leaves the loop polling.
        co_await blocking([this, &dir] { wd_ = events_.add_parent(dir); });
        for (;;) {
            if (!wd_)
                timer_.expires_after(tick_);
            else
                timer_.expires_at(steady_clock::time_point::max());
            const auto woke = co_await events_.next_wake(timer_);
            if (woke == Woke::Stopped) co_return;
            bool touched = false;
            if (woke == Woke::Tick) {
                // The folder appeared, perhaps with the file.
                co_await blocking([this, &dir] { wd_ = events_.add_parent(dir); });
                // Finding the folder counts as a change, since the file may have arrived with it.
                touched = wd_.has_value();
            } else {
                touched = take_events();
            }
            // Each wake calls changed_ at most once, however many events it held.
            if (touched) co_await blocking([this] { self_.call(changed_); });
        }
    }

  private:
    bool take_events()
    {
        bool touched = false;
        for (const auto& event : events_.events()) {
            // Events for any other watch descriptor are skipped.
            if (event.wd != wd_) continue;
            // When the watch ends, its descriptor is released and the loop falls back to polling
            // on the next pass; that counts as a change too.
            if (event.mask & end_of_watch) {
                events_.release(*wd_);
                wd_.reset();
                touched = true;
            } else if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) &&
                       event.name == file_.filename().native()) {
                touched = true;
            }
        }
        return touched;
    }

    const fs::path file_;
    const std::function<void()> changed_;
    const std::chrono::milliseconds tick_;
    const TaskContext self_;

    Inotify events_;
    asio::steady_timer timer_;
    std::optional<int> wd_;
};

asio::awaitable<void> follow_task(fs::path file, std::function<void()> changed,
                                  std::chrono::milliseconds tick, TaskContext self)
{
    // The Follower lives in the coroutine frame, so its inotify handle and timer last until run
    // returns.
    Follower follower(co_await asio::this_coro::executor, std::move(file), std::move(changed), tick,
                      std::move(self));
    co_await follower.run();
}

} // namespace

TaskHandle follow(fs::path file, Runtime& runtime, std::function<void()> changed,
                  std::chrono::milliseconds tick)
{
    return TaskHandle::spawn(runtime, [&](TaskContext self) {
        return follow_task(std::move(file), std::move(changed), tick, std::move(self));
    });
}

} // namespace orvanta::watch
