#pragma once

// When `watch` tries a failed job again. A failure that may pass by itself
// (the network or the service down, slow or busy) is retried after a pause
// that doubles with each failure of the same job, from the first pause up to
// thirty minutes, so an unattended watcher gets over an outage on its own
// without hammering a service that is struggling. Any other failure waits
// for the user. Fed on one thread; it calls nothing itself.

#include "facade/core.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::cli {

class Retries
{
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration longest_pause = std::chrono::minutes(30);

    explicit Retries(Clock::duration first_pause) : first_pause_(first_pause) {}

    // A job's new state: for a failure that may pass, the pause before it
    // is tried again; none otherwise.
    std::optional<Clock::duration> job_changed(const JobInfo& job, Clock::time_point now);
    // The job left the queue: its next failure starts from the first pause.
    void job_removed(std::uint64_t id);
    // The jobs whose pause is over by `now`, taken off the schedule.
    std::vector<std::uint64_t> due(Clock::time_point now);
    // When the next pause is over; none when nothing waits.
    std::optional<Clock::time_point> next() const;
    // Ctrl+C: nothing waits any more.
    void clear();

  private:
    Clock::duration first_pause_;
    std::map<std::uint64_t, int> failures_; // in a row, of each job still queued
    std::map<std::uint64_t, Clock::time_point> waiting_;
};

// "Retrying clip.mp4 in 2 min" ("in 30 s" under a minute).
std::string retry_text(const JobInfo& job, Retries::Clock::duration pause);

// The first pause: a number of seconds in ORVANTA_WATCH_RETRY_SECS (which
// tests shorten), else a minute.
Retries::Clock::duration first_retry_pause();

} // namespace orvanta::cli
