#pragma once

// A program run the way a user runs it, for end-to-end tests: its own
// environment, text on standard input, standard output read line by line
// while it runs, signals sent to it, and its exit status at the end.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

// The environment of a child: a copy of this process's, then changed.
class Environment
{
  public:
    Environment();

    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    // Removes every variable for which `drop(name)` is true.
    template <class Predicate>
    Environment& unset_if(Predicate drop)
    {
        std::erase_if(vars_, [&](const auto& entry) { return drop(entry.first); });
        return *this;
    }

    std::vector<std::string> entries() const;

  private:
    std::map<std::string, std::string> vars_;
};

struct Outcome
{
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

class Process
{
  public:
    // Starts `argv` (argv[0] a path or a name on the child's PATH). Throws
    // std::runtime_error when it cannot start.
    Process(const std::vector<std::string>& argv, const Environment& env, std::string_view input = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of standard output without its newline; none at the end
    // of output or when `limit` passes first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // What the program wrote to standard error so far.
    std::string errors() const;

    void signal(int number) const;
    pid_t pid() const { return pid_; }

    // Reads the rest of the output and waits for the exit; a program still
    // running after `limit` is killed and reported with status -1.
    Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffered_;
    std::string seen_; // every line already handed out, for the outcome
};

// Runs a program to its end.
Outcome run(const std::vector<std::string>& argv, const Environment& env, std::string_view input = {});

// True while the process exists and is not a zombie.
bool alive(int pid);

} // namespace orvanta::test
