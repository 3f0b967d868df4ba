#include "core/bounded.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <system_error>

namespace orvanta {

namespace {

// A work that ended by exception was dropped by our own cancellation;
// anything else is a bug.
bool dropped_by_us(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

} // namespace

Bounded::Bounded(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void Bounded::lower_to(std::size_t limit)
{
    limit_ = std::clamp<std::size_t>(limit, 1, limit_);
}

void Bounded::retry_first(std::size_t item)
{
    queue_.push_front(item);
}

asio::awaitable<Result<void>> Bounded::run_any(std::deque<std::size_t> items, AnyWork work, AnyFinish finish,
                                               CancelToken token)
{
    queue_ = std::move(items);
    failure_.reset();
    stopped_ = false;
    escaped_ = nullptr;
    // The loop runs as a task of its own on our executor: it hears our
    // caller's cancellation, but how it takes it stays its own business and
    // leaves the caller's as it was.
    co_return co_await asio::co_spawn(co_await asio::this_coro::executor,
                                      drive(std::move(work), std::move(finish), std::move(token)),
                                      asio::use_awaitable);
}

asio::awaitable<Result<void>> Bounded::drive(AnyWork work, AnyFinish finish, CancelToken token)
{
    // A cancellation must not throw out of this loop while work that refers
    // to the caller's state runs; the loop notices it instead.
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto executor = co_await asio::this_coro::executor;
    const auto caller = co_await asio::this_coro::cancellation_state;
    for (;;) {
        if (!stopped_ && (token.is_cancelled() || caller.cancelled() != asio::cancellation_type::none))
            stop();
        for (; !failure_ && !queue_.empty() && running_.size() < limit_; queue_.pop_front())
            start(queue_.front(), work, executor);
        if (!ended_.empty())
            co_await finish_next(finish);
        else if (running_.empty())
            break;
        else
            co_await wait(token);
    }
    if (escaped_) std::rethrow_exception(escaped_);
    if (failure_) co_return std::unexpected(std::move(*failure_));
    co_return Result<void>{};
}

void Bounded::start(std::size_t item, const AnyWork& work, const asio::any_io_executor& executor)
{
    auto& running = running_[item];
    asio::co_spawn(
        executor, work(item),
        asio::bind_cancellation_slot(running.signal.slot(),
                                     [this, item](std::exception_ptr exception) { ended(item, exception); }));
}

// The item stays counted as running until its finish starts, as the
// service may still be busy with the request it just answered.
void Bounded::ended(std::size_t item, std::exception_ptr exception)
{
    running_.at(item).ended = true;
    if (exception && !dropped_by_us(exception)) escape(exception);
    ended_.push_back({item, exception != nullptr});
    work_ended_.notify();
}

// A finish runs to its end whatever our caller does meanwhile, so what the
// work made is kept; the loop notices the cancellation after it.
asio::awaitable<void> Bounded::finish_next(const AnyFinish& finish)
{
    const auto [item, dropped] = ended_.front();
    ended_.pop_front();
    running_.erase(item);
    const asio::cancellation_slot unconnected;
    auto [exception, finished] = co_await asio::co_spawn(
        co_await asio::this_coro::executor, finish(item, dropped),
        asio::bind_cancellation_slot(unconnected, asio::experimental::as_tuple(asio::use_awaitable)));
    if (exception)
        escape(exception);
    else if (!finished && !failure_)
        failure_ = std::move(finished.error());
}

// Until an item's work ends, or the run is cancelled.
asio::awaitable<void> Bounded::wait(const CancelToken& token)
{
    using namespace asio::experimental::awaitable_operators;
    try {
        if (stopped_)
            co_await work_ended_.wait();
        else
            co_await (work_ended_.wait() || token.cancelled());
    } catch (const asio::multiple_exceptions&) {
        // Both ways of waking were cancelled: our caller dropped the run,
        // which the loop reads from its cancellation state.
    } catch (const std::system_error& error) {
        if (error.code() != asio::error::operation_aborted) throw;
    }
}

// An exception escaping a work or a finish is a bug. It goes on up, but only
// once nothing started here runs any more.
void Bounded::escape(std::exception_ptr exception)
{
    if (!escaped_) escaped_ = exception;
    stop();
}

// Cancelled: nothing more starts and the work of every running item is
// dropped. Its finishes still come, each with the `Cancelled` error.
void Bounded::stop()
{
    stopped_ = true;
    if (!failure_) failure_ = Error::cancelled();
    for (auto& [item, running] : running_)
        if (!running.ended) running.signal.emit(asio::cancellation_type::terminal);
}

} // namespace orvanta
