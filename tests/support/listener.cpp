/*
 * Implements the recording listener and the helpers that search its recorded calls. `record`
 * appends under the mutex and wakes every waiter, so `wait_for` re-checks its condition after each
 * new call. The `on_call` hook runs after the lock is released, so it may call `calls()` without
 * deadlock.
 */
#include "support/listener.hpp"

#include <thread>

namespace orvanta::test {

void RecordingListener::record(ListenerCall call)
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // Notifies after unlocking, so a woken waiter can take the lock straight away.
    changed_.notify_all();
    if (on_call) on_call(call);
}

std::vector<ListenerCall> RecordingListener::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

bool RecordingListener::wait_for(const std::function<bool(const std::vector<ListenerCall>&)>& done,
                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The predicate is also checked before the first wait, so a condition that already holds
    // returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return done(calls_); });
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // done is evaluated at least once, even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const JobInfo* last_report(const std::vector<ListenerCall>& calls, std::uint64_t id)
{
    const JobInfo* last = nullptr;
    for (const auto& call : calls)
        if (const auto* job = std::get_if<JobInfo>(&call); job && job->id == id) last = job;
    return last;
}

bool was_removed(const std::vector<ListenerCall>& calls, std::uint64_t id)
{
    for (const auto& call : calls)
        if (const auto* removed = std::get_if<Removed>(&call); removed && removed->id == id) return true;
    return false;
}

} // namespace orvanta::test
