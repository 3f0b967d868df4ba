#pragma once

// Tasks parked on one signal: what `Notify` and `CancelToken` are made of,
// and what a child process's owner waits on for the end of its error stream.
//
// As a permit (Notify) a notification wakes one waiter or is kept for the
// next; as a latch (CancelToken) it stays set and wakes everyone. Waiters
// are resumed through their own executor, never inside the notifying call,
// and leave the list when their wait is cancelled. Every call may come from
// any thread.

#include <asio/awaitable.hpp>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace orvanta::detail {

class WaitList : public std::enable_shared_from_this<WaitList>
{
  public:
    explicit WaitList(bool latch) : latch_(latch) {}

    bool is_set() const { return set_.load(std::memory_order_acquire); }

    void notify_one();
    void set_all();
    asio::awaitable<void> wait();

  private:
    struct Waiter;

    template <class Handler>
    void park(Handler handler);
    void cancel(const std::shared_ptr<Waiter>& waiter);

    const bool latch_;
    std::mutex mutex_;
    std::atomic<bool> set_ = false;
    std::list<std::shared_ptr<Waiter>> parked_;
};

} // namespace orvanta::detail
