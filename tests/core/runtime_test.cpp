/*
 * Tests the async runtime primitives. `Notify` holds at most one pending permit and never loses a
 * wake-up. Copies of a `CancelToken` share one state, and cancelling wakes every waiter.
 * `until_cancelled` returns `Cancelled` and destroys the wrapped operation. `blocking` runs work
 * off the worker threads and resumes on them. Spawned tasks end with their token or with the
 * `Runtime`. `finishes_within` is the shared timing probe: it races an operation against a timer,
 * so whichever loses is cancelled.
 */
#include "core/runtime.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// True when `op` finishes before `limit`.
asio::awaitable<bool> finishes_within(asio::awaitable<void> op, std::chrono::milliseconds limit)
{
    // asio's `||` operator runs both awaitables and cancels the other as soon as one completes;
    // the variant's index 0 means `op` won.
    auto outcome = co_await (std::move(op) || sleep_for(limit));
    co_return outcome.index() == 0;
}

TEST(Notify, KeepsOnePermitForTheNextWait)
{
    Runtime rt;
    Notify signal;
    // Three notifications with no waiter collapse into a single permit: the first wait below
    // completes and the second times out.
    signal.notify();
    signal.notify();
    signal.notify();
    EXPECT_TRUE(rt.block_on(finishes_within(signal.wait(), 1000ms)));
    EXPECT_FALSE(rt.block_on(finishes_within(signal.wait(), 50ms)))
        << "several notifications left one permit";
    signal.notify();
    EXPECT_TRUE(rt.block_on(finishes_within(signal.wait(), 1000ms))) << "a cancelled wait took the permit";
}

TEST(Notify, NeverLosesAWakeUpRacingTheWaiter)
{
    Runtime rt;
    Notify work, done;
    constexpr int rounds = 2000;
    std::atomic<int> woken = 0;
    // The coroutine takes its state as parameters, not lambda captures, because the temporary
    // lambda dies while the coroutine frame keeps its copied parameters. The copied `Notify`
    // objects still reach the test's, since the test's `notify` wakes them.
    rt.spawn([](Notify work, Notify done, std::atomic<int>& woken) -> asio::awaitable<void> {
        for (;;) {
            co_await work.wait();
            ++woken;
            done.notify();
        }
    }(work, done, woken));
    // Each round waits for the acknowledgement before notifying again, so permits can't pile up
    // and hide a lost wake-up; `woken` must therefore equal `rounds` exactly.
    for (int i = 0; i < rounds; ++i) {
        work.notify();
        ASSERT_TRUE(rt.block_on(finishes_within(done.wait(), 5000ms))) << "round " << i;
    }
    EXPECT_EQ(woken, rounds);
}

TEST(CancelToken, WakesEveryWaiterAndStaysCancelled)
{
    Runtime rt;
    CancelToken token;
    // Cancelling through a const copy must reach the tasks holding other copies.
    const CancelToken copy = token;
    std::latch woken(3);
    for (int i = 0; i < 3; ++i)
        rt.spawn([](CancelToken token, std::latch& woken) -> asio::awaitable<void> {
            co_await token.cancelled();
            woken.count_down();
        }(token, woken));
    EXPECT_FALSE(copy.is_cancelled());
    // The pause gives the three tasks time to park on `cancelled()`, so the cancel has to wake
    // waiters rather than only set a flag.
    std::this_thread::sleep_for(20ms);
    copy.cancel();
    woken.wait();
    EXPECT_TRUE(token.is_cancelled());
    // Once cancelled, a new wait completes at once.
    EXPECT_TRUE(rt.block_on(finishes_within(token.cancelled(), 1000ms)));
}

// Records, in its destructor, that the operation owning it was dropped.
struct DropFlag
{
    // The referenced flag must outlive the coroutine frame that holds this object.
    std::atomic<bool>& dropped;
    ~DropFlag() { dropped = true; }
};

asio::awaitable<Result<int>> slow_answer(std::atomic<bool>& dropped, std::chrono::milliseconds delay)
{
    // The flag lives in the coroutine frame, so its destructor runs when the frame is destroyed,
    // whether the operation finished or was abandoned.
    DropFlag flag{dropped};
    co_await sleep_for(delay);
    co_return 42;
}

TEST(UntilCancelled, ReturnsCancelledAtOnceAndDropsTheOperation)
{
    Runtime rt;
    CancelToken token;
    std::atomic<bool> dropped = false;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    const auto start = Clock::now();
    // The operation would sleep for 10 s while the token is cancelled after about 50 ms; returning
    // in under 1 s shows the wait ends at the cancellation.
    auto result = rt.block_on(until_cancelled(token, slow_answer(dropped, 10s)));
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Cancelled>());
    EXPECT_TRUE(dropped) << "the operation was still alive after until_cancelled returned";
}

TEST(UntilCancelled, PassesTheResultThroughWhenNotCancelled)
{
    Runtime rt;
    std::atomic<bool> dropped = false;
    // A default-constructed token is never cancelled, so the operation's value 42 passes through
    // unchanged.
    EXPECT_EQ(rt.block_on(until_cancelled(CancelToken(), slow_answer(dropped, 1ms))), 42);

    CancelToken cancelled;
    // A token cancelled before the call must yield `Cancelled` without waiting out the 10 s sleep.
    cancelled.cancel();
    auto result = rt.block_on(until_cancelled(cancelled, slow_answer(dropped, 10s)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Cancelled>());
}

TEST(Blocking, RunsOffTheWorkerThreadsAndResumesOnThem)
{
    Runtime rt;
    auto worker = rt.executor();
    auto check = [&]() -> asio::awaitable<std::string> {
        const bool before = worker.running_in_this_thread();
        // The callable runs on another thread, so `running_in_this_thread` is false inside it, and
        // the coroutine then resumes on a worker. That is how the expected "101" reads: before,
        // inside, after.
        auto inside = co_await blocking([&] { return worker.running_in_this_thread(); });
        // A callable returning void must also be awaitable.
        co_await blocking([] {});
        co_return std::to_string(before) + std::to_string(inside) +
            std::to_string(worker.running_in_this_thread());
    };
    EXPECT_EQ(rt.block_on(check()), "101");
}

TEST(Runtime, SpawnedTasksStopWithTheirTokenAndWithTheRuntime)
{
    std::atomic<int> unwound = 0;
    {
        Runtime rt;
        CancelToken stop;
        Notify never;
        auto waiter = [](Notify never, std::atomic<int>& unwound) -> asio::awaitable<void> {
            // `Count` records, in its destructor, that the task's frame was destroyed.
            struct Count
            {
                std::atomic<int>& n;
                ~Count() { ++n; }
            } count{unwound};
            co_await never.wait();
        };
        // Only the first task is bound to `stop`; the second waits for ever and can only end when
        // the runtime is destroyed.
        rt.spawn(waiter(never, unwound), stop);
        rt.spawn(waiter(never, unwound));
        stop.cancel();
        // Poll for up to two seconds, because the cancelled task unwinds on a worker thread.
        for (auto deadline = Clock::now() + 2s; unwound < 1 && Clock::now() < deadline;)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(unwound, 1);
    }
    // Leaving the block destroys `rt`, which must unwind the unbound task too.
    EXPECT_EQ(unwound, 2);
}

// A task woken just before the runtime goes is between two waits when the
// shutdown cancels it; that cancellation once went missing about one time in
// a thousand and the destructor waited for ever. Run on a thread of its own
// so a hang fails the test instead of stalling the suite.
TEST(Runtime, ReleasingRightAfterAWakeUpNeverHangs)
{
    // The promise is shared with the detached thread, so it stays alive even if the wait below
    // times out and the test returns while the thread is still stuck.
    auto finished = std::make_shared<std::promise<void>>();
    auto result = finished->get_future();
    std::thread([finished] {
        // Each round destroys its runtime immediately after waking the task, which is the race
        // this test repeats many times.
        for (int round = 0; round < 3000; ++round) {
            Notify wake;
            Runtime rt;
            rt.spawn([](Notify wake) -> asio::awaitable<void> {
                for (;;) co_await wake.wait();
            }(wake));
            wake.notify();
        }
        finished->set_value();
    }).detach();
    EXPECT_EQ(result.wait_for(60s), std::future_status::ready) << "releasing the runtime hung";
}

} // namespace
} // namespace orvanta
