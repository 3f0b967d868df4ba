/*
 * Tests Bounded::run, which starts each item's work coroutine up to a concurrency limit and hands
 * every outcome to a finish callback, one finish at a time. A Trace records starts and finishes
 * and counts the works alive. This lets the tests check peak concurrency, that no start or second
 * finish overlaps a finish, and that no work outlives its run. The cases cover several limits, the
 * first failure, cancellation by token or by the caller dropping the run, a limit lowered mid-run
 * together with retry_first, and an exception escaping a work.
 */
#include "core/bounded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <numeric>
#include <ranges>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the items of one run did, in order. Everything runs on the run's
// strand, so nothing here needs a lock.
struct Trace
{
    // Entries read "start N", or "finish N" followed by the value or the error's display text.
    std::vector<std::string> events;
    int running = 0; // works alive, a dropped one until it unwinds
    // The highest value running reached, compared against each case's expected peak.
    int most = 0;
    // Set during a finish's 1 ms pause, so a start or a second finish arriving then fails the
    // test.
    bool finishing = false;
};

std::deque<std::size_t> first(std::size_t count)
{
    // Items 0 to count-1, in order.
    std::deque<std::size_t> items(count);
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// An item's work: it takes `delay`, then answers `answer`.
asio::awaitable<Result<int>> work(Trace& trace, std::size_t item, std::chrono::milliseconds delay,
                                  Result<int> answer)
{
    EXPECT_FALSE(trace.finishing) << "item " << item << " started during a finish";
    trace.events.push_back("start " + std::to_string(item));
    trace.most = std::max(trace.most, ++trace.running);
    // Counted's destructor runs when the coroutine frame is destroyed, so a work dropped mid-sleep
    // is still taken off running.
    struct Counted
    {
        Trace& trace;
        ~Counted() { --trace.running; }
    } counted{trace};
    co_await sleep_for(delay);
    co_return answer;
}

// Records each finish, and takes a moment over it, in which another finish
// or a start would show. The work's failure is the item's.
Bounded::Finish<int> recording(Trace& trace)
{
    // A failed outcome is returned as the finish's own result, which is how a work's failure fails
    // the run.
    return [&trace](std::size_t item, Result<int> outcome) -> asio::awaitable<Result<void>> {
        EXPECT_FALSE(trace.finishing) << "two finishes at once";
        trace.finishing = true;
        trace.events.push_back("finish " + std::to_string(item) +
                               (outcome ? " " + std::to_string(*outcome) : " " + outcome.error().display()));
        co_await sleep_for(1ms);
        trace.finishing = false;
        if (!outcome) co_return std::unexpected(outcome.error());
        co_return Result<void>{};
    };
}

std::size_t count_of(const std::vector<std::string>& events, std::string_view prefix)
{
    return std::ranges::count_if(events, [prefix](const auto& event) { return event.starts_with(prefix); });
}

TEST(Bounded, KeepsToTheLimitAndFinishesOneItemAtATime)
{
    Runtime rt;
    const struct
    {
        std::size_t limit, items;
        int most;
    } cases[] = {{0, 5, 1}, {1, 5, 1}, {3, 10, 3}, {8, 4, 4}};
    for (const auto& c : cases) {
        Trace trace;
        Bounded bounded(c.limit);
        const Bounded::Work<int> answer = [&](std::size_t item) {
            // Delays of 5, 10 and 15 ms by item % 3 make items finish out of order; each answer is
            // item times 10.
            return work(trace, item, std::chrono::milliseconds(5 + 5 * (item % 3)), int(item) * 10);
        };
        const auto result = rt.block_on(bounded.run(first(c.items), answer, recording(trace)));
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(trace.most, c.most) << "limit " << c.limit;
        EXPECT_EQ(count_of(trace.events, "start "), c.items);
        for (std::size_t item = 0; item < c.items; ++item)
            EXPECT_EQ(std::ranges::count(trace.events,
                                         "finish " + std::to_string(item) + " " + std::to_string(item * 10)),
                      1);
        EXPECT_EQ(trace.events.front(), "start 0") << "items start in their order";
    }
}

TEST(Bounded, FirstFailureStopsNewStartsAndWaitsForTheRunningOnes)
{
    Runtime rt;
    Trace trace;
    Bounded bounded(3);
    const auto first_error = Error::api({"xai", "xAI"}, 500, "first");
    // Item 1 fails at once; 0 and 2 are still running, and 2 fails too.
    const Bounded::Work<int> answer = [&](std::size_t item) {
        // Item 1 fails at once while items 0 and 2 sleep 40 ms, so the failure comes while two
        // works are still running.
        if (item == 1) return work(trace, item, 0ms, std::unexpected(first_error));
        if (item == 2)
            return work(trace, item, 40ms, std::unexpected(Error::api({"xai", "xAI"}, 500, "second")));
        return work(trace, item, 40ms, 0);
    };
    const auto result = rt.block_on(bounded.run(first(10), answer, recording(trace)));
    ASSERT_FALSE(result);
    // The run's error is the first failure, not item 2's later one.
    EXPECT_EQ(result.error().display(), first_error.display());
    EXPECT_EQ(trace.running, 0);
    // With a limit of 3, items 0 to 2 had all started before item 1 failed, and nothing started
    // after.
    EXPECT_EQ(count_of(trace.events, "start "), 3u) << "nothing starts after a failure";
    // Index 3 is the first event after the three starts, so item 1's finish came first.
    EXPECT_EQ(trace.events[3], "finish 1 " + first_error.display());
    EXPECT_EQ(count_of(trace.events, "finish 0 0"), 1u) << "what ran on is finished as usual";
    EXPECT_EQ(count_of(trace.events, "finish 2 "), 1u);
}

TEST(Bounded, CancellingStopsNewStartsAndDropsTheRunningWork)
{
    Runtime rt;
    // Through the token given to the run, or by its caller dropping it.
    for (const bool dropped_by_caller : {false, true}) {
        Trace trace;
        Bounded bounded(3);
        CancelToken token;
        const Bounded::Work<int> answer = [&](std::size_t item) {
            // Item 0 answers at once, and every other item sleeps an hour, so only cancellation
            // can end them.
            return work(trace, item, item == 0 ? 0ms : 1h, 0);
        };
        const auto finish = recording(trace);
        // Cancelling from item 0's finish leaves items 1 and 2 running, for the cancellation to
        // drop.
        const Bounded::Finish<int> cancel_after_first = [&](std::size_t item, Result<int> outcome) {
            if (item == 0) token.cancel();
            return finish(item, std::move(outcome));
        };
        const auto started = Clock::now();
        const auto result = rt.block_on(
            dropped_by_caller ? until_cancelled(token, bounded.run(first(10), answer, cancel_after_first))
                              : bounded.run(first(10), answer, cancel_after_first, token));
        // Ending far sooner than an hour shows the sleeping works were cut short.
        EXPECT_LT(Clock::now() - started, 5s);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<Error::Cancelled>());
        EXPECT_EQ(trace.running, 0) << "work outlived the run, dropped by caller " << dropped_by_caller;
        EXPECT_EQ(count_of(trace.events, "start "), 3u);
        // There are three finishes: item 0 with 0, and the dropped items 1 and 2 with the
        // cancelled error.
        EXPECT_EQ(count_of(trace.events, "finish "), 3u) << "the dropped items are finished too";
        EXPECT_EQ(count_of(trace.events, "finish 1 " + Error::cancelled().display()), 1u);
    }
}

TEST(Bounded, ALoweredLimitHoldsForTheRestOfTheRun)
{
    Bounded clamped(4);
    // lower_to never raises the limit and never goes below 1: 6 leaves 4, 2 gives 2, 3 stays at 2,
    // and 0 gives 1.
    for (auto [lower_to, limit] : {std::pair<std::size_t, std::size_t>{6, 4}, {2, 2}, {3, 2}, {0, 1}}) {
        clamped.lower_to(lower_to);
        EXPECT_EQ(clamped.limit(), limit) << "lowered to " << lower_to;
    }

    // Item 1 is turned away at once on its first try: its finish keeps to
    // the items still running and puts it back first.
    Runtime rt;
    Trace trace;
    Bounded bounded(4);
    std::vector<int> running_at_start;
    bool turned_away = false;
    const Bounded::Work<int> answer = [&](std::size_t item) {
        running_at_start.push_back(trace.running);
        // std::exchange makes only item 1's first try fail with 429.
        if (item == 1 && !std::exchange(turned_away, true))
            return work(trace, item, 0ms, std::unexpected(Error::api({"xai", "xAI"}, 429, "slow down")));
        return work(trace, item, 20ms, 0);
    };
    const auto finish = recording(trace);
    const Bounded::Finish<int> fewer_when_busy = [&](std::size_t item, Result<int> outcome) {
        // Items 0, 2 and 3 are still running, so the limit drops to 3 and item 1 is put at the
        // front of the queue. Its outcome is replaced by 0 so the run does not fail.
        if (!outcome && bounded.running() > 0) {
            bounded.lower_to(bounded.running());
            bounded.retry_first(item);
            outcome = 0;
        }
        return finish(item, std::move(outcome));
    };
    ASSERT_TRUE(rt.block_on(bounded.run(first(8), answer, fewer_when_busy)));
    EXPECT_EQ(bounded.limit(), 3u);
    std::vector<std::string> starts;
    std::ranges::copy_if(trace.events, std::back_inserter(starts),
                         [](const auto& event) { return event.starts_with("start "); });
    // Item 1 starts again right after 3, ahead of item 4, and each item starts once otherwise.
    EXPECT_EQ(starts, (std::vector<std::string>{"start 0", "start 1", "start 2", "start 3", "start 1",
                                                "start 4", "start 5", "start 6", "start 7"}));
    EXPECT_EQ(trace.most, 4);
    // The first four starts came under the limit of 4; every later start saw fewer than three
    // works running.
    EXPECT_TRUE(std::ranges::all_of(running_at_start | std::views::drop(4), [](int n) { return n < 3; }))
        << "an item started while three or more ran";
}

TEST(Bounded, AnExceptionEscapingAWorkComesOutOnceTheRestIsDrained)
{
    Runtime rt;
    Trace trace;
    Bounded bounded(2);
    const Bounded::Work<int> answer = [&](std::size_t item) -> asio::awaitable<Result<int>> {
        // Item 0 throws inside its coroutine before calling work, so it records no start, while
        // item 1 starts and sleeps an hour.
        if (item == 0) throw std::logic_error("a bug");
        co_return co_await work(trace, item, 1h, 0);
    };
    // block_on rethrows only after item 1's work is dropped, which brings running back to 0, and
    // items 2 to 4 never start.
    EXPECT_THROW(rt.block_on(bounded.run(first(5), answer, recording(trace))), std::logic_error);
    EXPECT_EQ(trace.running, 0);
    EXPECT_EQ(count_of(trace.events, "start "), 1u);
}

} // namespace
} // namespace orvanta
