/*
 * A mutex guards the queue of parked waiters and the set flag. wait() starts an asio operation
 * whose handler goes to park, which either consumes the set flag at once or queues a Waiter.
 * notify_one and set_all resume queued waiters with no error, or record the flag when none are
 * queued. A cancelled wait is removed from the queue and resumed with operation_aborted.
 */
#include "core/wait_list.hpp"

#include "core/runtime.hpp"

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>

namespace orvanta::detail {

struct WaitList::Waiter
{
    Resume resume;
};

void WaitList::notify_one()
{
    std::lock_guard lock(mutex_);
    if (parked_.empty()) {
        set_ = true;
        return;
    }
    auto first = std::move(parked_.front());
    parked_.pop_front();
    first->resume({});
}

void WaitList::set_all()
{
    std::lock_guard lock(mutex_);
    set_ = true;
    for (auto& waiter : parked_) waiter->resume({});
    parked_.clear();
}

template <class Handler>
void WaitList::park(Handler handler)
{
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>();
    waiter->resume = resumer(std::move(handler));

    std::lock_guard lock(mutex_);
    if (set_) {
        // A permit spends the stored notification on this one waiter; a latch stays set for every
        // later wait.
        if (!latch_) set_ = false;
        waiter->resume({});
        return;
    }
    parked_.push_back(waiter);
    if (slot.is_connected()) {
        // The weak pointers keep the cancellation handler from holding the list or the waiter
        // alive. If the waiter was already resumed, cancel does not find it in parked_ and does
        // nothing.
        slot.assign([self = weak_from_this(), weak = std::weak_ptr(waiter)](asio::cancellation_type) {
            if (auto list = self.lock()) list->cancel(weak.lock());
        });
    }
}

// Not a coroutine itself: g++ 12 destroys a lambda temporary inside a
// co_await expression twice, which would drop `self` one time too many.
asio::awaitable<void> WaitList::wait()
{
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
        [self = shared_from_this()](auto handler) { self->park(std::move(handler)); }, asio::use_awaitable);
}

void WaitList::cancel(const std::shared_ptr<Waiter>& waiter)
{
    if (!waiter) return;
    std::lock_guard lock(mutex_);
    auto it = std::find(parked_.begin(), parked_.end(), waiter);
    if (it == parked_.end()) return;
    parked_.erase(it);
    waiter->resume(asio::error::operation_aborted);
}

} // namespace orvanta::detail
