#pragma once

// A long-lived task on the runtime (a folder watcher, a file follower) and
// the one handle that owns it.
//
// The task lives until its handle stops it: stopping cancels the task's
// token, so the runtime ends the task at its next waiting point, then waits
// until the task's frame, and everything it owns (an inotify instance, the
// call-backs it was given), is gone. Waiting is left out where it could
// never end:
//
// - on one of the runtime's worker threads, which the task may need in
//   order to end;
// - inside one of the task's own calls out (`TaskContext::call`), which the
//   task waits for. This is where a handle goes when the last reference to
//   its owner is dropped inside the owner's own call-back.
//
// The task then ends at its next waiting point all the same.

#include "core/runtime.hpp"

#include <functional>
#include <memory>

namespace orvanta {

namespace detail {
struct TaskEnd;
} // namespace detail

// What a task is told of itself when it starts.
class TaskContext
{
  public:
    // Cancelled once the handle asks the task to stop; the task checks it
    // before a call out that must not follow a stop.
    const CancelToken& stop_token() const { return stop_; }

    // Calls `f` on this thread as the task's call out: a handle of this
    // task stopped or dropped inside `f` does not wait for the task.
    void call(const std::function<void()>& f) const;

  private:
    friend class TaskHandle;
    TaskContext(CancelToken stop, const detail::TaskEnd* task) : stop_(std::move(stop)), task_(task) {}

    CancelToken stop_;
    const detail::TaskEnd* task_;
};

// Owns one task; moved, never copied.
class TaskHandle
{
  public:
    // Starts the task that `make` returns on `runtime`; `make` is called
    // once, before this returns.
    static TaskHandle spawn(Runtime& runtime, const std::function<asio::awaitable<void>(TaskContext)>& make);

    TaskHandle(TaskHandle&& other) noexcept;
    // The task this handle held is stopped, as by `stop`.
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    // Stops the task, as `stop` does.
    ~TaskHandle();

    // Asks the task to stop without waiting for it: nothing more is handed
    // over. Cheap enough to call under a lock.
    void request_stop() const;

    // Asks the task to stop and waits until it has ended, except where
    // waiting could never end (see above).
    void stop();

  private:
    TaskHandle(Runtime& runtime, CancelToken stop, std::shared_ptr<detail::TaskEnd> end);

    Runtime* runtime_;
    CancelToken stop_;
    std::shared_ptr<detail::TaskEnd> end_;
};

} // namespace orvanta
