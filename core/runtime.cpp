#include "core/runtime.hpp"

#include "core/wait_list.hpp"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

namespace orvanta {

namespace detail {

// Gives every execution context its blocking pool, so coroutines reach it
// through their executor without carrying the runtime around.
class BlockingService : public asio::execution_context::service
{
  public:
    using key_type = BlockingService;
    static inline asio::execution_context::id id;

    explicit BlockingService(asio::execution_context& context) : service(context) {}

    asio::thread_pool pool{4};

  private:
    void shutdown() override { pool.join(); }
};

asio::thread_pool& blocking_pool(const asio::any_io_executor& executor)
{
    return asio::use_service<BlockingService>(asio::query(executor, asio::execution::context)).pool;
}

} // namespace detail

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Notify::Notify() : list_(std::make_shared<detail::WaitList>(false)) {}

void Notify::notify() const
{
    list_->notify_one();
}

asio::awaitable<void> Notify::wait() const
{
    return list_->wait();
}

CancelToken::CancelToken() : list_(std::make_shared<detail::WaitList>(true)) {}

void CancelToken::cancel() const
{
    list_->set_all();
}

bool CancelToken::is_cancelled() const
{
    return list_->is_set();
}

asio::awaitable<void> CancelToken::cancelled() const
{
    return list_->wait();
}

// ---------------------------------------------------------------------------

Runtime::Runtime() : io_(2), work_(io_.get_executor())
{
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime()
{
    shutdown_.cancel();
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return live_tasks_ == 0; });
    }
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    // Blocking calls still running finish before the io_context goes; their
    // completions are then discarded with it.
    if (asio::has_service<detail::BlockingService>(io_))
        asio::use_service<detail::BlockingService>(io_).pool.join();
}

bool Runtime::owns_this_thread()
{
    if (io_.get_executor().running_in_this_thread()) return true;
    return asio::has_service<detail::BlockingService>(io_) &&
           asio::use_service<detail::BlockingService>(io_).pool.get_executor().running_in_this_thread();
}

namespace {

asio::awaitable<void> stoppable(asio::awaitable<void> task, CancelToken stop, CancelToken shutdown)
{
    using namespace asio::experimental::awaitable_operators;
    co_await (std::move(task) || stop.cancelled() || shutdown.cancelled());
}

} // namespace

// Each task runs on a strand of its own. Asio delivers a cancellation to a
// coroutine through its executor, and on the bare two-thread io_context that
// delivery could run at the same moment as the coroutine itself and be lost;
// a strand serialises the two. Everything the task starts inside itself
// (awaitable operators, child operations) inherits the strand.
void Runtime::spawn(asio::awaitable<void> task, CancelToken stop)
{
    {
        std::lock_guard lock(mutex_);
        ++live_tasks_;
    }
    asio::co_spawn(asio::make_strand(io_), stoppable(std::move(task), std::move(stop), shutdown_),
                   [this](std::exception_ptr error) { finished(error); });
}

void Runtime::finished(std::exception_ptr error)
{
    {
        // Notified under the lock: the destructor may go on as soon as it
        // sees the count reach zero.
        std::lock_guard lock(mutex_);
        --live_tasks_;
        idle_.notify_all();
    }
    if (error) std::rethrow_exception(error);
}

} // namespace orvanta
