#pragma once

// The core's asynchronous runtime.
//
// All asynchronous code is written as Asio coroutines (`asio::awaitable<T>`)
// and runs on the two worker threads of one `Runtime`. Blocking work (file
// system calls, folder scans) goes to a separate pool through `blocking`.
//
// Cancellation is Asio's per-operation cancellation: when an operation is
// dropped, for example the loser of `a || b` from awaitable_operators, the
// operation it is suspended in completes with `operation_aborted`, the
// coroutine unwinds by exception, and the destructors of what it owned run
// (a child process is killed, an HTTP transfer is removed). That exception
// is the only one our coroutines see; `until_cancelled` turns a cancelled
// token into the `Cancelled` error value.
//
// Thread safety: `Notify`, `CancelToken` and `Runtime::spawn` may be used
// from any thread.

#include "core/error.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvanta {

namespace detail {

class WaitList;

// co_spawn and the awaitable operators need default-constructible results;
// boxing lets any type through them.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op)
{
    co_return co_await std::move(op);
}

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> call_boxed(F f)
{
    co_return f();
}

template <class F>
asio::awaitable<void> call(F f)
{
    f();
    co_return;
}

// The completion of a suspended coroutine, kept outside Asio's queues (a
// waiter on a signal, a transfer in flight). Callable from any thread, at
// most once: it resumes the coroutine through the coroutine's own executor,
// never inside the caller.
using Resume = std::move_only_function<void(std::error_code)>;

template <class Handler>
Resume resumer(Handler handler)
{
    return [handler = std::move(handler)](std::error_code ec) mutable {
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
}

// The blocking pool of the execution context that `executor` belongs to.
asio::thread_pool& blocking_pool(const asio::any_io_executor& executor);

} // namespace detail

// Runs `f` on the blocking pool and resumes the calling coroutine on its own
// executor with `f`'s result. A coroutine cancelled meanwhile still waits
// for `f` to return: blocking calls cannot be interrupted. So the caller's
// cancellation is not passed on to the pool, where it would also be a data
// race: the caller's thread would signal it while a pool thread reads it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(F f)
{
    using R = std::invoke_result_t<F&>;
    auto& pool = detail::blocking_pool(co_await asio::this_coro::executor);
    const asio::cancellation_slot unconnected;
    if constexpr (std::is_void_v<R>)
        co_await asio::co_spawn(pool, detail::call(std::move(f)),
                                asio::bind_cancellation_slot(unconnected, asio::use_awaitable));
    else
        co_return std::move(
            *co_await asio::co_spawn(pool, detail::call_boxed(std::move(f)),
                                     asio::bind_cancellation_slot(unconnected, asio::use_awaitable)));
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// Told the fraction of a long piece of work done so far, from 0.0 to 1.0, on
// the task doing it.
using Progress = std::function<void(double fraction)>;

// A wake-up signal that keeps one permit: `notify` wakes one waiting task,
// or, when none waits, leaves a permit that makes the next `wait` return at
// once. Several notifications while nobody waits still leave one permit, so
// a waiter never misses a wake-up and never wakes twice for one.
// Copies share the same signal.
class Notify
{
  public:
    Notify();

    void notify() const;
    asio::awaitable<void> wait() const;

  private:
    std::shared_ptr<detail::WaitList> list_;
};

// A shared cancellation flag with wake-up. `cancel` sets it for good and
// wakes every task waiting in `cancelled`. Copies share the same flag and
// are cheap; a fresh token is made for every job run.
class CancelToken
{
  public:
    CancelToken();

    void cancel() const;
    bool is_cancelled() const;
    // Completes once the token is cancelled (at once if it already is).
    asio::awaitable<void> cancelled() const;

  private:
    std::shared_ptr<detail::WaitList> list_;
};

// The result of `op`, or the `Cancelled` error as soon as `token` is
// cancelled. The operation is then dropped: what it waits on is cancelled
// and what it owns is released (processes killed, transfers ended) before
// this returns.
template <class T>
asio::awaitable<Result<T>> until_cancelled(CancelToken token, asio::awaitable<Result<T>> op)
{
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return std::unexpected(Error::cancelled());
    auto outcome = co_await (detail::boxed(std::move(op)) || token.cancelled());
    if (outcome.index() == 1) co_return std::unexpected(Error::cancelled());
    co_return std::move(*std::get<0>(outcome));
}

// Two worker threads running one io_context, and the blocking pool.
// Destroying the runtime cancels the tasks started with `spawn`, waits for
// them to unwind, then stops and joins every thread. It must not be
// destroyed on one of its own threads.
class Runtime
{
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }

    // The calling thread is one of the runtime's own: a worker thread or
    // one of the blocking pool's.
    bool owns_this_thread();

    // Starts `task` on the worker threads and returns at once. The task
    // ends at its next waiting point when `stop` is cancelled, or when the
    // runtime is destroyed. An exception escaping a task is a bug and ends
    // the process.
    void spawn(asio::awaitable<void> task, CancelToken stop = {});

    // Runs `task` on the worker threads and blocks the calling thread until
    // it finishes. Never call it from the runtime's own threads.
    template <class T>
    T block_on(asio::awaitable<T> task);

  private:
    void finished(std::exception_ptr error);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    CancelToken shutdown_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t live_tasks_ = 0;
    std::vector<std::thread> threads_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> task)
{
    if constexpr (std::is_void_v<T>) {
        std::promise<void> done;
        asio::co_spawn(asio::make_strand(io_), std::move(task), [&done](std::exception_ptr error) {
            error ? done.set_exception(error) : done.set_value();
        });
        done.get_future().get();
    } else {
        std::promise<T> done;
        asio::co_spawn(asio::make_strand(io_), detail::boxed(std::move(task)),
                       [&done](std::exception_ptr error, std::optional<T> value) {
                           error ? done.set_exception(error) : done.set_value(std::move(*value));
                       });
        return done.get_future().get();
    }
}

} // namespace orvanta
