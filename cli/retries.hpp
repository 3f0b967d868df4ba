#pragma once

// When `watch` tries a failed job again. A failure that may pass by itself
// (the network or the service down, slow or busy) is retried after a pause
// that doubles with each failure of the same job, from the first pause up to
// thirty minutes, so an unattended watcher gets over an outage on its own
// without hammering a service that is struggling. A failure that may pass
// once something changes (a video still arriving, an answer that could not
// be read, with the work paid for kept) is retried the same way for six
// tries in all, then given up with a word of what to do. A failure only the
// user can mend (a key, a setting, subtitles already there) waits for them.
// Fed on one thread; it calls nothing itself.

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
    // Of a job whose failure does not pass by itself, the first run included.
    static constexpr int most_tries = 6;

    explicit Retries(Clock::duration first_pause) : first_pause_(first_pause) {}

    // What becomes of a job in its new state.
    struct Plan
    {
        std::optional<Clock::duration> pause; // tried again after it
        bool given_up = false;                // its last try failed
        bool operator==(const Plan&) const = default;
    };
    Plan job_changed(const JobInfo& job, Clock::time_point now);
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

// "Gave up on clip.mp4 after 6 tries: <why>. To try again: orvanta-cli
// subtitle '<path>'".
std::string given_up_text(const JobInfo& job);

// The first pause: a number of seconds in ORVANTA_WATCH_RETRY_SECS (which
// tests shorten), else a minute.
Retries::Clock::duration first_retry_pause();

} // namespace orvanta::cli
