#include "core/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Holds `held` until it is stopped.
asio::awaitable<void> forever([[maybe_unused]] std::shared_ptr<int> held)
{
    Notify never;
    co_await never.wait();
}

// Slow to go, so a stop that did not wait would return first.
struct SlowToGo
{
    TaskContext self;
    std::atomic<bool>& gone;
    std::atomic<bool>& saw_stop;

    ~SlowToGo()
    {
        std::this_thread::sleep_for(100ms);
        saw_stop = self.stop_token().is_cancelled();
        gone = true;
    }
};

asio::awaitable<void> slow_to_go(TaskContext self, std::atomic<bool>& gone, std::atomic<bool>& saw_stop)
{
    const SlowToGo owned{std::move(self), gone, saw_stop};
    co_await forever(nullptr);
}

TEST(TaskHandle, StopWaitsUntilTheTaskAndWhatItOwnedAreGone)
{
    std::atomic<bool> gone = false;
    std::atomic<bool> saw_stop = false;
    Runtime rt;
    auto handle = TaskHandle::spawn(rt, [&](TaskContext self) { return slow_to_go(self, gone, saw_stop); });
    std::this_thread::sleep_for(50ms); // under way
    handle.stop();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(saw_stop) << "the task's token was not cancelled";
}

// Once `go` is notified, the task stops its own handle, from its worker
// thread or from inside a call out on the blocking pool.
asio::awaitable<void> stop_self(TaskContext self, Notify go, std::optional<TaskHandle>& handle,
                                std::promise<void>& returned, bool call_out)
{
    co_await go.wait();
    if (call_out)
        co_await blocking([&] { self.call([&] { handle->stop(); }); });
    else
        handle->stop();
    returned.set_value();
    co_await forever(nullptr);
}

// Waiting there would wait for the task, which waits for the stop. Each case
// runs on a thread of its own, so a stop that hangs fails the test instead
// of stalling the suite.
TEST(TaskHandle, StopFromTheTasksOwnThreadDoesNotWait)
{
    const std::pair<std::string, bool> cases[] = {
        {"on a worker thread", false},
        {"inside a call out on the blocking pool", true},
    };
    for (const auto& [where, call_out] : cases) {
        auto returned = std::make_shared<std::promise<void>>();
        const auto stopped = returned->get_future().share();
        std::thread([returned, stopped, call_out] {
            Runtime rt;
            Notify go;
            std::optional<TaskHandle> handle;
            handle = TaskHandle::spawn(
                rt, [&](TaskContext self) { return stop_self(self, go, handle, *returned, call_out); });
            go.notify();
            stopped.wait();
        }).detach();
        EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready) << where;
    }
}

TEST(TaskHandle, DroppingOrReplacingTheHandleStopsItsTask)
{
    Runtime rt;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    const std::weak_ptr<int> first_held = first;
    const std::weak_ptr<int> second_held = second;
    {
        auto handle = TaskHandle::spawn(rt, [&](TaskContext) { return forever(std::move(first)); });
        handle = TaskHandle::spawn(rt, [&](TaskContext) { return forever(std::move(second)); });
        EXPECT_TRUE(first_held.expired()) << "the replaced task still holds what it was given";
        EXPECT_FALSE(second_held.expired());
    }
    EXPECT_TRUE(second_held.expired()) << "the dropped task still holds what it was given";
}

} // namespace
} // namespace orvanta
