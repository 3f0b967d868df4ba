#pragma once

// Child processes for the core's coroutines; core/runtime.hpp tells how
// those run and how a cancelled one unwinds, which is what kills a child.
//
// Thread safety: a `Child` belongs to the one coroutine that awaits it.

#include "core/error.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// How a child process ended.
struct ExitStatus
{
    int code = 0;   // the exit code, when it exited
    int signal = 0; // the signal that ended it, else 0

    bool success() const { return code == 0 && signal == 0; }
};

// A child process in a process group of its own, with standard input on the
// null device and standard output and standard error piped. It inherits no
// other descriptor and no blocked or ignored signal, and the kernel kills it
// when this process dies, however it dies.
//
// Standard error is drained from the start by a task of its own, so a
// chatty process never blocks on a full pipe; its last 64 KiB are kept.
// Standard output is read by the owner, line by line or whole.
//
// Dropping the object while the process runs kills the whole group
// (SIGKILL, so grandchildren die too and release the pipes) and reaps the
// process; this is what stops a process whose awaiting coroutine is
// cancelled. Usage:
//
//     auto child = Child::spawn(co_await asio::this_coro::executor, ffmpeg, args);
//     if (!child) co_return std::unexpected(child.error());
//     while (auto line = co_await child->read_line()) { ... **line ... }
//     auto status = co_await child->wait();
//     if (status && !status->success()) message = co_await child->error_output();
class Child
{
  public:
    // Starts `program` (a path; the search path is not consulted) with
    // `args` after its name. A program that cannot be started is an `Io`
    // error.
    static Result<Child> spawn(const asio::any_io_executor& executor, const std::filesystem::path& program,
                               const std::vector<std::string>& args);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    int pid() const;

    // The next line of standard output without its line feed; nullopt at
    // the end of the output. A final line without a line feed still counts.
    asio::awaitable<Result<std::optional<std::string>>> read_line();

    // The rest of standard output, up to its end.
    asio::awaitable<Result<std::string>> read_all();

    // Waits for the process to end and reaps it.
    asio::awaitable<Result<ExitStatus>> wait();

    // The kept standard error (its last 64 KiB), once the stream has ended.
    asio::awaitable<std::string> error_output();

    struct Output
    {
        ExitStatus status;
        std::string out;
        std::string err;
    };
    // Runs the process to its end, collecting both streams.
    asio::awaitable<Result<Output>> output();

    // Sends SIGKILL to the process group, unless the process was reaped.
    void kill();

  private:
    struct State;
    explicit Child(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

} // namespace orvanta
