#pragma once

// Numbered work items run with at most so many of them in flight: the parts
// of a long audio sent to a transcriber, the chunks of a translation.
//
// Each item runs in two steps. Its work (a service request) overlaps other
// items' work. Its finish (keeping what the work made, telling progress)
// runs alone and to its end: no other finish runs and no item starts until
// it returns, and a cancellation meanwhile waits for it. So finishes share
// the caller's state, a file written after every item among it, without
// locks.
//
// The first failure, a finish's error, stops new items from starting; the
// items already running go on to their end and are finished as usual, so
// what they made is kept. A cancelled token, or the caller dropping the run,
// also stops new starts and drops the work of every running item, which is
// then finished with the `Cancelled` error. Either way `run` returns only
// once no item runs: nothing it started outlives it. An exception out of a
// work or a finish is a bug: it stops the run as a cancellation does and
// comes out of `run` once the rest is drained.
//
// A service that answers "too many requests" can be asked less of: a
// finish may lower the limit, and put its item back at the head of the
// queue to be sent again once there is room.
//
// Threads: everything runs on the caller's executor, which must be a
// strand, as every task of the `Runtime` is; work and finishes therefore
// touch the caller's state without locks. The calls other than `run` are
// made from within a work or a finish.

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace orvanta {

class Bounded
{
  public:
    template <class T>
    using Work = std::function<asio::awaitable<Result<T>>(std::size_t item)>;
    // Told what the item's work returned, or `Cancelled` when it was dropped.
    template <class T>
    using Finish = std::function<asio::awaitable<Result<void>>(std::size_t item, Result<T> outcome)>;

    // At most `limit` items at once, and never fewer than one.
    explicit Bounded(std::size_t limit);
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

    // Runs `work` then `finish` for each of `items`, started in their order.
    // Returns the first failure: a finish's error, or `Cancelled` when the
    // token or the caller cancelled the run first.
    template <class T>
    asio::awaitable<Result<void>> run(std::deque<std::size_t> items, Work<T> work, Finish<T> finish,
                                      CancelToken token = {});

    std::size_t limit() const { return limit_; }

    // Items started and not finished yet, besides the one being finished.
    std::size_t running() const { return running_.size(); }

    // From now on at most `limit` items at once: never more than before,
    // never fewer than one. Items already running go on.
    void lower_to(std::size_t limit);

    // Puts `item` back at the head of the queue.
    void retry_first(std::size_t item);

  private:
    // A work that keeps its outcome for its finish, which is told whether
    // the work was dropped.
    using AnyWork = std::function<asio::awaitable<void>(std::size_t item)>;
    using AnyFinish = std::function<asio::awaitable<Result<void>>(std::size_t item, bool dropped)>;

    struct Running
    {
        asio::cancellation_signal signal; // drops the item's work
        bool ended = false;               // its work returned or was dropped
    };

    struct Ended
    {
        std::size_t item;
        bool dropped;
    };

    asio::awaitable<Result<void>> run_any(std::deque<std::size_t> items, AnyWork work, AnyFinish finish,
                                          CancelToken token);
    asio::awaitable<Result<void>> drive(AnyWork work, AnyFinish finish, CancelToken token);
    void start(std::size_t item, const AnyWork& work, const asio::any_io_executor& executor);
    void ended(std::size_t item, std::exception_ptr exception);
    void escape(std::exception_ptr exception);
    asio::awaitable<void> finish_next(const AnyFinish& finish);
    asio::awaitable<void> wait(const CancelToken& token);
    void stop();

    std::size_t limit_;
    std::deque<std::size_t> queue_;
    std::map<std::size_t, Running> running_;
    std::deque<Ended> ended_; // in the order their work ended
    Notify work_ended_;
    std::optional<Error> failure_;
    bool stopped_ = false;       // cancelled: running work was dropped
    std::exception_ptr escaped_; // a bug, rethrown once all is drained
};

template <class T>
asio::awaitable<Result<void>> Bounded::run(std::deque<std::size_t> items, Work<T> work, Finish<T> finish,
                                           CancelToken token)
{
    // An item's outcome waits here from the end of its work to its finish.
    std::map<std::size_t, Result<T>> outcomes;
    AnyWork any_work = [&outcomes, &work](std::size_t item) -> asio::awaitable<void> {
        auto outcome = co_await work(item);
        outcomes.insert_or_assign(item, std::move(outcome));
    };
    AnyFinish any_finish = [&outcomes, &finish](std::size_t item,
                                                bool dropped) -> asio::awaitable<Result<void>> {
        Result<T> outcome = std::unexpected(Error::cancelled());
        if (!dropped) outcome = std::move(outcomes.extract(item).mapped());
        co_return co_await finish(item, std::move(outcome));
    };
    co_return co_await run_any(std::move(items), std::move(any_work), std::move(any_finish),
                               std::move(token));
}

} // namespace orvanta
