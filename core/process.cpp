#include "core/process.hpp"

#include "core/wait_list.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace orvanta {

namespace {

constexpr std::size_t kept_error_bytes = 64 * 1024;

// Errors as values, so end of stream and read failures need no try block.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

class Fd
{
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

Result<std::pair<Fd, Fd>> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno());
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// What the standard-error task keeps, shared with the Child.
struct ErrorTail
{
    std::mutex mutex;
    std::string text;
    std::shared_ptr<detail::WaitList> ended = std::make_shared<detail::WaitList>(true);

    void append(const char* data, std::size_t size)
    {
        std::lock_guard lock(mutex);
        text.append(data, size);
        if (text.size() > kept_error_bytes) text.erase(0, text.size() - kept_error_bytes);
    }
};

asio::awaitable<void> drain(asio::posix::stream_descriptor pipe, std::shared_ptr<ErrorTail> tail)
{
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        auto [ec, size] = co_await pipe.async_read_some(asio::buffer(chunk), as_tuple);
        tail->append(chunk.data(), size);
        if (ec) break;
    }
    tail->ended->set_all();
}

ExitStatus exit_status(int status)
{
    if (WIFSIGNALED(status)) return {.code = 0, .signal = WTERMSIG(status)};
    return {.code = WEXITSTATUS(status), .signal = 0};
}

Result<ExitStatus> reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(Error::from_errno());
    return exit_status(status);
}

} // namespace

struct Child::State
{
    pid_t pid = -1;
    bool reaped = false;
    asio::posix::stream_descriptor out;
    asio::posix::stream_descriptor exit; // a pidfd: readable once the process has ended
    std::string pending;                 // standard output read past the last line returned
    std::shared_ptr<ErrorTail> err = std::make_shared<ErrorTail>();

    explicit State(const asio::any_io_executor& executor) : out(executor), exit(executor) {}

    ~State()
    {
        if (pid <= 0 || reaped) return;
        ::kill(-pid, SIGKILL);
        (void)reap(pid);
    }
};

namespace {

// Everything the child needs between fork and exec, made beforehand: the
// child may only make async-signal-safe calls, so it allocates nothing.
struct Launch
{
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::array<int, 3> standard{}; // what becomes descriptors 0, 1 and 2
    int report = -1;               // close-on-exec: carries errno back if exec fails
    pid_t parent = -1;
};

[[noreturn]] void fail_launch(int report, int error)
{
    [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child and never returns.
//
// PR_SET_PDEATHSIG has the kernel kill the child when the thread that forked
// it ends, not the process. Children are started from coroutines, which run
// only on the runtime's two worker threads; those end only when the runtime
// is destroyed, and by then every child was already killed by its owner
// unwinding. So the signal comes exactly when this process dies, even by
// SIGKILL, and no tool goes on working for a process that is gone.
[[noreturn]] void become(const Launch& launch)
{
    // Its own group, so one kill reaches everything it starts; and a clean
    // signal state whatever this process ignores.
    if (::setpgid(0, 0) != 0) fail_launch(launch.report, errno);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    // Only ignored signals survive exec; every one goes back to its default
    // (SIGKILL and SIGSTOP refuse, harmlessly).
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_launch(launch.report, errno);
    // The parent may have died before the line above took effect.
    if (::getppid() != launch.parent) ::_exit(127);

    // Moved above 2 first, so no target overwrites a source still to be copied.
    std::array<int, 3> moved{};
    for (std::size_t i = 0; i < moved.size(); ++i)
        if ((moved[i] = ::fcntl(launch.standard[i], F_DUPFD, 3)) < 0) fail_launch(launch.report, errno);
    for (int i = 0; i < 3; ++i)
        if (::dup2(moved[static_cast<std::size_t>(i)], i) < 0) fail_launch(launch.report, errno);
    // Nothing else crosses the exec, whatever another thread opened without
    // close-on-exec; marked rather than closed so the report pipe stays open
    // until exec succeeds (needs Linux 5.11).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_launch(launch.report, errno);

    // The stop signals this process blocks reach the tool again.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.program, launch.argv, launch.envp);
    fail_launch(launch.report, errno);
}

// Forks and execs; returns the pid, or the errno of the step that failed
// (exec's own included, read back through the report pipe).
std::expected<pid_t, int> fork_exec(Launch launch)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    const Fd read_end(report[0]);
    Fd write_end(report[1]);
    launch.report = write_end.get();
    launch.parent = ::getpid();

    // No signal handler of ours may run in the child before it execs.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) become(launch);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::unexpected(fork_error);

    ::close(write_end.release());
    int error = 0;
    ssize_t got;
    do got = ::read(read_end.get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return pid; // the pipe closed on exec
    (void)reap(pid);
    return std::unexpected(error);
}

} // namespace

Result<Child> Child::spawn(const asio::any_io_executor& executor, const std::filesystem::path& program,
                           const std::vector<std::string>& args)
{
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    const Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null.get() < 0) return std::unexpected(Error::from_errno());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const auto pid = fork_exec({.program = program.c_str(),
                                .argv = argv.data(),
                                .envp = environ,
                                .standard = {null.get(), out->second.get(), err->second.get()}});
    if (!pid)
        return std::unexpected(
            Error::io(std::error_code(pid.error(), std::generic_category()), program, "start"));

    auto state = std::make_unique<State>(executor);
    state->pid = *pid;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::unexpected(Error::from_errno()); // State's destructor kills and reaps
    state->exit.assign(pidfd);
    state->out.assign(out->first.release());

    asio::posix::stream_descriptor err_pipe(executor, err->first.release());
    asio::co_spawn(executor, drain(std::move(err_pipe), state->err), asio::detached);
    return Child(std::move(state));
}

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

int Child::pid() const
{
    return state_->pid;
}

void Child::kill()
{
    if (!state_->reaped) ::kill(-state_->pid, SIGKILL);
}

asio::awaitable<Result<std::optional<std::string>>> Child::read_line()
{
    auto& s = *state_;
    auto [ec, size] = co_await asio::async_read_until(s.out, asio::dynamic_buffer(s.pending), '\n', as_tuple);
    if (!ec) {
        std::string line = s.pending.substr(0, size - 1);
        s.pending.erase(0, size);
        co_return line;
    }
    if (ec != asio::error::eof) co_return std::unexpected(Error::io(ec));
    if (s.pending.empty()) co_return std::nullopt;
    co_return std::exchange(s.pending, {});
}

asio::awaitable<Result<std::string>> Child::read_all()
{
    auto& s = *state_;
    auto [ec, size] = co_await asio::async_read(s.out, asio::dynamic_buffer(s.pending), as_tuple);
    if (ec && ec != asio::error::eof) co_return std::unexpected(Error::io(ec));
    co_return std::exchange(s.pending, {});
}

asio::awaitable<Result<ExitStatus>> Child::wait()
{
    auto& s = *state_;
    auto [ec] = co_await s.exit.async_wait(asio::posix::descriptor_base::wait_read, as_tuple);
    if (ec) co_return std::unexpected(Error::io(ec));
    auto status = reap(s.pid);
    s.reaped = true;
    co_return status;
}

asio::awaitable<std::string> Child::error_output()
{
    auto tail = state_->err;
    co_await tail->ended->wait();
    std::lock_guard lock(tail->mutex);
    co_return tail->text;
}

asio::awaitable<Result<Child::Output>> Child::output()
{
    auto out = co_await read_all();
    if (!out) co_return std::unexpected(out.error());
    auto status = co_await wait();
    if (!status) co_return std::unexpected(status.error());
    auto err = co_await error_output();
    co_return Output{*status, std::move(*out), std::move(err)};
}

} // namespace orvanta
