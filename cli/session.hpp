#pragma once

// The two commands that run jobs, `subtitle` and `watch`. The core reports
// from its own threads; every report, and Ctrl+C, is funnelled into one
// queue that the main thread reads, so all output and every decision happen
// on one thread.

#include "facade/core.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta::cli {

struct JobGone
{
    std::uint64_t id = 0;
};
struct LibraryTouched
{
};
struct Interrupted
{
    int signal = 0;
};

using Happening = std::variant<JobInfo, JobGone, Subtitle, LibraryTouched, Notice, Interrupted>;

// The core's listener, and the queue its calls land in.
class EventQueue final : public CoreListener
{
  public:
    void job_changed(const JobInfo& job) override { push(job); }
    void job_removed(std::uint64_t id) override { push(JobGone{id}); }
    void finished(const Subtitle& subtitle) override { push(subtitle); }
    void library_changed() override { push(LibraryTouched{}); }
    void notice(const Notice& notice) override { push(notice); }

    void push(Happening happening);
    // Waits for the next one.
    Happening pop();
    // Waits for the next one until `deadline`; none when it passed first.
    std::optional<Happening> pop_until(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Happening> items_;
};

struct RunOptions
{
    bool json = false;
    bool replace = false;
};

// Adds the videos, skipping what is not a video, and waits until each job
// has finished or failed. Returns the exit status.
int subtitle(const std::vector<std::string>& videos, const RunOptions& options);

// Reports every job the watched folders bring until interrupted, and tries
// again, after a growing pause, each that failed for a reason that may pass
// by itself.
int watch(const RunOptions& options);

} // namespace orvanta::cli
