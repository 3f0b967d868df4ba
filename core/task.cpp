#include "core/task.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace orvanta {

namespace detail {

// Set once the task's frame is gone, with everything it owned.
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

} // namespace detail

namespace {

// The task whose call out this thread is making, if any.
thread_local const detail::TaskEnd* calling_task = nullptr;

// Marks the task's end when it is destroyed.
class EndMark
{
  public:
    explicit EndMark(std::shared_ptr<detail::TaskEnd> end) : end_(std::move(end)) {}
    EndMark(EndMark&& other) noexcept = default;
    EndMark& operator=(EndMark&&) = delete;
    ~EndMark()
    {
        if (end_) end_->mark();
    }

  private:
    std::shared_ptr<detail::TaskEnd> end_;
};

// A task with the mark of its end. Members go in reverse order, so the
// task's frame is gone before the mark is set, whether or not it ever ran.
struct MarkedTask
{
    EndMark end;
    asio::awaitable<void> task;
};

asio::awaitable<void> run_marked(MarkedTask marked)
{
    co_await std::move(marked.task);
}

} // namespace

void TaskContext::call(const std::function<void()>& f) const
{
    const auto outer = std::exchange(calling_task, task_);
    f();
    calling_task = outer;
}

TaskHandle TaskHandle::spawn(Runtime& runtime, const std::function<asio::awaitable<void>(TaskContext)>& make)
{
    CancelToken stop;
    auto end = std::make_shared<detail::TaskEnd>();
    runtime.spawn(run_marked({EndMark(end), make(TaskContext(stop, end.get()))}), stop);
    return TaskHandle(runtime, std::move(stop), std::move(end));
}

TaskHandle::TaskHandle(Runtime& runtime, CancelToken stop, std::shared_ptr<detail::TaskEnd> end)
    : runtime_(&runtime), stop_(std::move(stop)), end_(std::move(end))
{
}

TaskHandle::TaskHandle(TaskHandle&& other) noexcept
    : runtime_(other.runtime_), stop_(std::move(other.stop_)), end_(std::move(other.end_))
{
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept
{
    if (this == &other) return *this;
    TaskHandle old(std::move(*this));
    runtime_ = other.runtime_;
    stop_ = std::move(other.stop_);
    end_ = std::move(other.end_);
    return *this;
}

TaskHandle::~TaskHandle()
{
    stop();
}

void TaskHandle::request_stop() const
{
    stop_.cancel();
}

void TaskHandle::stop()
{
    if (!end_) return; // moved from
    request_stop();
    // An unfinished task keeps the runtime alive, so it may be asked.
    if (end_->has_ended() || end_.get() == calling_task || runtime_->executor().running_in_this_thread())
        return;
    end_->wait();
}

} // namespace orvanta
