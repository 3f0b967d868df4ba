/*
 * Runs a child program for end-to-end tests: posix_spawnp starts it with standard input read from
 * an unnamed temporary file holding the input, standard output on a pipe, and standard error in a
 * second unnamed file. read_line pulls pipe data into buffered_ through fill and moves each line
 * it hands out into seen_, so finish can rebuild the whole output. finish drains the pipe, then
 * polls waitpid until the deadline, when it kills the child. The destructor kills and reaps any
 * child that finish did not.
 */
#include "support/process.hpp"

#include <fstream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {

namespace {

using Clock = std::chrono::steady_clock;

// An unnamed file holding `text`, positioned at its start.
int file_with(std::string_view text)
{
    FILE* file = std::tmpfile();
    if (!file) throw std::runtime_error("tmpfile failed");
    // The dup keeps the file open after fclose releases the FILE; write and lseek then work on the
    // bare descriptor.
    const int fd = ::dup(fileno(file));
    std::fclose(file);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write the input");
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Rewinding first makes every call return everything written so far, so it can be read repeatedly.
std::string read_from_start(int fd)
{
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace

Environment::Environment()
{
    // Entries without '=' are skipped, and a later duplicate name overwrites an earlier one.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            vars_.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
}

Environment& Environment::set(const std::string& name, const std::string& value)
{
    vars_.insert_or_assign(name, value);
    return *this;
}

Environment& Environment::unset(const std::string& name)
{
    vars_.erase(name);
    return *this;
}

std::vector<std::string> Environment::entries() const
{
    std::vector<std::string> out;
    // The map keeps names sorted, so entries come out in name order.
    for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
    return out;
}

Process::Process(const std::vector<std::string>& argv, const Environment& env, std::string_view input)
{
    int out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto descriptor 1 gives the
    // child its own copy without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int in = file_with(input);
    // Standard error goes to a file, so it can never fill up and block the
    // program while the test waits on standard output.
    err_ = file_with("");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    auto entries = env.entries();
    std::vector<char*> vars;
    for (auto& entry : entries) vars.push_back(entry.data());
    vars.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(out[1]);
    // With the write end closed just above, read on out_ returns 0 once every holder of the
    // child's standard output has exited, which is how fill sees the end.
    out_ = out[0];
    // The constructor throws here, so the destructor never runs; both descriptors must be closed
    // now.
    if (spawned != 0) {
        ::close(out_);
        ::close(err_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Process::~Process()
{
    // finish sets pid_ to -1, so only an unfinished child is killed here; waitpid reaps it so no
    // zombie stays.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
}

// Reads what standard output has until the deadline; false at its end or
// when the deadline passed with nothing new.
bool Process::fill(Clock::time_point deadline)
{
    // A passed deadline gives a negative span, clamped to 0 so poll only checks for data already
    // waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd poll_fd{out_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    // A timeout or a poll error both count as nothing new.
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // A return of 0 means end of output; the pipe is then only reported as finished, never read
    // again by this call.
    if (n <= 0) return false;
    buffered_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Lines left over from an earlier fill come out without waiting; for "a\nb", "a" is
        // returned and "b" stays buffered. A last line with no newline is never returned here, but
        // finish still includes it.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            seen_ += buffered_.substr(0, newline + 1);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

std::string Process::errors() const
{
    return read_from_start(err_);
}

void Process::signal(int number) const
{
    ::kill(pid_, number);
}

Outcome Process::finish(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // Draining before waiting keeps a child from blocking on a full pipe while the loop below
    // waits for it.
    while (Clock::now() < deadline && fill(deadline)) {
    }
    Outcome outcome;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by signal 15 reports 128 + 15 = 143.
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // On timeout the status keeps its default of -1.
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        ::usleep(10'000);
    }
    // Clearing the pid keeps the destructor from killing or waiting again.
    pid_ = -1;
    // seen_ plus buffered_ is the complete output, including lines read_line already returned.
    outcome.out = seen_ + buffered_;
    outcome.err = read_from_start(err_);
    return outcome;
}

Outcome run(const std::vector<std::string>& argv, const Environment& env, std::string_view input)
{
    return Process(argv, env, input).finish();
}

bool alive(int pid)
{
    // The state letter follows the closing parenthesis of the command name in /proc/<pid>/stat; a
    // missing file gives false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] != 'Z';
}

} // namespace orvanta::test
