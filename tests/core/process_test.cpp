/*
 * Tests for Child, which spawns a program on the runtime's executor. Its standard output can be
 * read line by line or whole, its standard error is collected, and its exit status is awaited.
 * run_lines drives "/bin/sh -c script" in the order the tests rely on: all lines until the end of
 * output, then wait(), then error_output(). Further tests check what a child inherits and that
 * cancelling an awaiting task kills the child's whole process group.
 */
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::alive;

bool gone_within(int pid, std::chrono::milliseconds limit)
{
    // The process is polled every 5 ms. The final check after the loop catches a process that
    // ended during the last sleep.
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(5ms))
        if (!alive(pid)) return true;
    return !alive(pid);
}

struct ChildRun
{
    // Lines and status start as successful empty values, so a spawn failure sets only lines.
    Result<std::vector<std::string>> lines = std::vector<std::string>{};
    Result<ExitStatus> status = ExitStatus{};
    std::string err;
};

asio::awaitable<ChildRun> run_lines(std::string script)
{
    ChildRun run;
    std::vector<std::string> args{"-c", std::move(script)};
    auto child = Child::spawn(co_await asio::this_coro::executor, "/bin/sh", args);
    if (!child) {
        run.lines = std::unexpected(child.error());
        co_return run;
    }
    // read_line yields an error, an empty optional at the end of output, or a line.
    for (;;) {
        auto line = co_await child->read_line();
        if (!line) {
            run.lines = std::unexpected(line.error());
            break;
        }
        if (!*line) break;
        run.lines->push_back(**line);
    }
    run.status = co_await child->wait();
    run.err = co_await child->error_output();
    co_return run;
}

TEST(Child, ReadsOutputLineByLineAndReportsHowItEnded)
{
    struct Case
    {
        std::string script;
        std::vector<std::string> lines;
        ExitStatus status;
        std::string err;
    };
    // A last line without a newline is still returned, and an empty line is kept. A kill by signal
    // 9 reports signal 9 with code 0.
    const Case cases[] = {
        {"printf 'a\\n\\nlast'", {"a", "", "last"}, {0, 0}, ""},
        {"echo out; echo oops >&2; exit 3", {"out"}, {3, 0}, "oops\n"},
        {"kill -9 $$", {}, {0, 9}, ""},
        {"read x; echo \"[$x]\"", {"[]"}, {0, 0}, ""}, // standard input is empty
    };
    Runtime rt;
    for (const auto& c : cases) {
        auto run = rt.block_on(run_lines(c.script));
        ASSERT_TRUE(run.lines) << c.script << ": " << run.lines.error().display();
        EXPECT_EQ(*run.lines, c.lines) << c.script;
        ASSERT_TRUE(run.status) << c.script;
        EXPECT_EQ(run.status->code, c.status.code) << c.script;
        EXPECT_EQ(run.status->signal, c.status.signal) << c.script;
        // success() must mean both a zero code and no signal.
        EXPECT_EQ(run.status->success(), c.status.code == 0 && c.status.signal == 0) << c.script;
        EXPECT_EQ(run.err, c.err) << c.script;
    }
}

TEST(Child, DrainsALargeErrorStreamAndKeepsItsEnd)
{
    Runtime rt;
    // Blocks forever on a full pipe unless standard error is read meanwhile.
    auto run = rt.block_on(run_lines("head -c 1048576 /dev/zero | tr '\\0' x >&2; echo end >&2; echo done"));
    ASSERT_TRUE(run.lines);
    EXPECT_EQ(*run.lines, std::vector<std::string>{"done"});
    EXPECT_EQ(run.err.size(), 64u * 1024);
    EXPECT_TRUE(run.err.ends_with("xxxend\n"));
}

TEST(Child, OutputCollectsBothStreams)
{
    Runtime rt;
    // output() gathers both streams and the status. Exit code 1 is still a successful Result.
    auto collect = []() -> asio::awaitable<Result<Child::Output>> {
        std::vector<std::string> args{"-c", "printf '{\"a\": 1}'; echo warn >&2; exit 1"};
        auto child = Child::spawn(co_await asio::this_coro::executor, "/bin/sh", args);
        if (!child) co_return std::unexpected(child.error());
        co_return co_await child->output();
    };
    auto output = rt.block_on(collect());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "{\"a\": 1}");
    EXPECT_EQ(output->err, "warn\n");
    EXPECT_EQ(output->status.code, 1);
}

TEST(Child, AProgramThatCannotStartIsAnIoErrorWithItsReason)
{
    test::TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\n");
    // A missing program gives no_such_file_or_directory. A file without the execute bit, or a
    // directory, gives permission_denied. Both come back as Error::Io.
    const std::pair<std::filesystem::path, std::errc> cases[] = {
        {"/nonexistent/ffmpeg", std::errc::no_such_file_or_directory},
        {dir / "not-executable", std::errc::permission_denied},
        {dir.path(), std::errc::permission_denied},
    };
    Runtime rt;
    for (const auto& [program, reason] : cases) {
        auto child = Child::spawn(rt.executor(), program, {});
        ASSERT_FALSE(child) << program;
        ASSERT_TRUE(child.error().is<Error::Io>()) << program;
        EXPECT_EQ(child.error().as<Error::Io>()->code, reason) << program;
    }
}

// The shell lists its own descriptors, then becomes grep to show the signal
// state it was started with (the shell blocks everything while it forks).
// The runtime is made the way the command line makes it: with the stop
// signals blocked in the threads it starts, and SIGPIPE ignored.
TEST(Child, StartsWithOnlyTheStandardStreamsAndACleanSignalState)
{
    // This descriptor would pass into any child that doesn't close it explicitly. The expected
    // listing is only 0, 1 and 2.
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(leaked, 0);
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // The mask is set only while the runtime starts, so its threads inherit the blocked signals,
    // and it is restored right after.
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    // The runtime is held in an optional so it can be destroyed before SIGPIPE's old handler is
    // restored.
    std::optional<Runtime> rt(std::in_place);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    auto run = rt->block_on(run_lines("ls /proc/$$/fd; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));
    rt.reset();
    std::signal(SIGPIPE, old_pipe);
    ::close(leaked);

    ASSERT_TRUE(run.lines) << run.lines.error().display();
    // Five lines are expected: three descriptors, SigBlk and SigIgn.
    ASSERT_EQ(run.lines->size(), 5u) << run.err;
    // Signals 32 and 33 belong to the C library, which lets no program
    // change them: one inherited ignored from whatever started the tests
    // stays so, harmlessly.
    auto ignored = std::stoull(run.lines->back().substr(std::string_view("SigIgn:\t").size()), nullptr, 16);
    // SigIgn is a hex mask with bit n-1 for signal n, so bits 31 and 32 stand for signals 32 and
    // 33.
    ignored &= ~((1ull << 31) | (1ull << 32));
    run.lines->pop_back();
    EXPECT_EQ(*run.lines, (std::vector<std::string>{"0", "1", "2", "SigBlk:\t0000000000000000"})) << run.err;
    EXPECT_EQ(ignored, 0u) << "ignored signals reached the child";
}

TEST(Child, CancellingTheAwaitingTaskKillsTheWholeGroup)
{
    Runtime rt;
    CancelToken token;
    std::atomic<int> pid = 0, grandchild = 0;
    std::latch started(1);
    auto run = [&]() -> asio::awaitable<Result<ExitStatus>> {
        // The shell backgrounds a sleep and prints its pid, which gives a grandchild in the same
        // process group.
        std::vector<std::string> args{"-c", "sleep 100 & echo $!; sleep 100"};
        auto child = Child::spawn(co_await asio::this_coro::executor, "/bin/sh", args);
        if (!child) co_return std::unexpected(child.error());
        pid = child->pid();
        auto line = co_await child->read_line();
        if (line && *line) grandchild = std::stoi(**line);
        started.count_down();
        co_return co_await child->wait();
    };
    Clock::time_point cancelled_at;
    // The token is cancelled from another thread only after the first line has been read, so both
    // pids are known.
    std::jthread canceller([&] {
        started.wait();
        cancelled_at = Clock::now();
        token.cancel();
    });
    auto result = rt.block_on(until_cancelled(token, run()));
    const auto returned_at = Clock::now();
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Cancelled>());
    // Cancelling must end the wait well within the 100 s sleep.
    EXPECT_LT(returned_at - cancelled_at, 200ms);
    ASSERT_GT(pid, 0);
    ASSERT_GT(grandchild, 0);
    // The child must already be reaped. The grandchild's parent is the shell, not this process, so
    // its end is polled instead.
    EXPECT_FALSE(alive(pid)) << "the child was not reaped";
    EXPECT_TRUE(gone_within(grandchild, 200ms));
}

} // namespace
} // namespace orvanta
