#pragma once

// Which of the core's jobs one run of `subtitle` or `watch` answers for, and
// when that run is over. Fed the listener's events in the order they came,
// on one thread; it calls nothing itself, so it is tested without a core.

#include "facade/core.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvanta::cli {

class Tracker
{
  public:
    enum class Scope
    {
        Added, // only the jobs this run added; over when each has finished or failed
        All,   // every job, as a watcher sees them; over only after an interrupt
    };

    explicit Tracker(Scope scope) : scope_(scope) {}

    // A job this run added. Adding one video twice gives the same id.
    void adopt(std::uint64_t id);

    // Each returns whether the event concerns this run, that is whether to
    // report it. A job's event that says what its last one said (the same
    // state, stage and whole percent) is not reported again.
    bool job_changed(const JobInfo& job);
    bool job_removed(std::uint64_t id);
    // The id of the job the subtitle finished, when it is one of ours.
    std::optional<std::uint64_t> finished(const Subtitle& subtitle);

    // Ctrl+C (or another stop signal): returns the jobs to cancel, those
    // still waiting or working. The run then lasts until each has left the
    // queue.
    std::vector<std::uint64_t> interrupt(int signal);

    // The last record seen of a job, when it concerns this run.
    const JobInfo* job(std::uint64_t id) const;

    // Whether the job left the queue because this run stopped it.
    bool was_stopped(std::uint64_t id) const;

    bool done() const;
    // Whether a stop signal came.
    bool interrupted() const { return signal_.has_value(); }

    // 0 when every job finished, 1 when any failed, 128 + the signal's
    // number after an interrupt.
    int exit_status() const;

  private:
    enum class Outcome
    {
        Pending,
        Failed,
        Removed, // left the queue; a finished job's subtitle follows
        Finished,
    };

    struct Tracked
    {
        std::optional<JobInfo> info;
        Outcome outcome = Outcome::Pending;
    };

    Tracked* find(std::uint64_t id);

    Scope scope_;
    std::map<std::uint64_t, Tracked> jobs_;
    std::set<std::uint64_t> stopping_;
    std::optional<int> signal_;
};

} // namespace orvanta::cli
