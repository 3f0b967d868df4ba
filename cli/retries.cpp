/*
 * Decides, for each failed job in `watch`, whether and when it runs again. job_changed counts a
 * job's failures in a row and stores its next try time in waiting_. The caller asks next how long
 * to wait and asks due for the ids whose time has come. job_removed forgets a job entirely, while
 * clear drops every scheduled time but keeps the counts.
 */
#include "retries.hpp"

#include "render.hpp"

#include "facade/labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ranges>

namespace orvanta::cli {

namespace {

// What the user alone can mend is never retried.
bool for_the_user(const JobStatus::Failed& failure)
{
    return failure.key_needed || failure.setting || failure.already_subtitled;
}

bool passes_with_change(const JobStatus::Failed& failure)
{
    // A failure that is not transient is retried, within the limit, only if it is unreadable_video
    // or work_kept and not the user's to mend.
    return (failure.unreadable_video || failure.work_kept) && !for_the_user(failure);
}

} // namespace

Retries::Plan Retries::job_changed(const JobInfo& job, Clock::time_point now)
{
    const auto* failure = std::get_if<JobStatus::Failed>(&job.status.state);
    if (!failure) return {};
    // Transient failures have no limit and are retried however often they fail.
    const bool limited = !failure->transient;
    if (limited && !passes_with_change(*failure)) {
        failures_.erase(job.id);
        return {};
    }
    // before is the count of earlier failures in a row, and a new id starts at 0.
    const int before = failures_[job.id]++;
    // given_up is true only on the failure that reaches the limit, the sixth, so the give-up
    // notice is told once. Any later failure gets an empty plan.
    if (limited && before + 1 >= most_tries) return {std::nullopt, before + 1 == most_tries};
    auto pause = first_pause_;
    // With a one-minute first pause, failures one to six wait 1, 2, 4, 8, 16 and then 30 minutes,
    // because 32 is capped. The loop stops at the cap, so a long run of failures cannot overflow
    // the pause.
    for (int i = 0; i < before && pause < longest_pause; ++i) pause *= 2;
    pause = std::min(pause, longest_pause);
    waiting_[job.id] = now + pause;
    return {pause};
}

void Retries::job_removed(std::uint64_t id)
{
    failures_.erase(id);
    waiting_.erase(id);
}

std::vector<std::uint64_t> Retries::due(Clock::time_point now)
{
    std::vector<std::uint64_t> ids;
    // An entry whose time equals now counts as due. Ids come out in ascending order because
    // waiting_ is a map.
    std::erase_if(waiting_, [&](const auto& entry) {
        if (entry.second > now) return false;
        ids.push_back(entry.first);
        return true;
    });
    return ids;
}

std::optional<Retries::Clock::time_point> Retries::next() const
{
    if (waiting_.empty()) return std::nullopt;
    return std::ranges::min(waiting_ | std::views::values);
}

void Retries::clear()
{
    waiting_.clear();
}

std::string retry_text(const JobInfo& job, Retries::Clock::duration pause)
{
    using namespace std::chrono;
    // The pause is rounded up to whole seconds, then minutes are rounded to the nearest one. For
    // example, 59.2 s becomes 60 s and prints "1 min", 89 s prints "1 min" and 90 s prints "2
    // min".
    const auto secs = static_cast<long long>(std::ceil(duration<double>(pause).count()));
    const auto in = secs < 60 ? std::to_string(secs) + " s" : std::to_string((secs + 30) / 60) + " min";
    return "Retrying " + labels::file_name(job.video_path) + " in " + in;
}

std::string given_up_text(const JobInfo& job)
{
    const auto* failure = std::get_if<JobStatus::Failed>(&job.status.state);
    const auto why = failure ? labels::sentence(printable(failure->message)) : std::string();
    return "Gave up on " + printable(labels::file_name(job.video_path)) + " after " +
           std::to_string(Retries::most_tries) + " tries: " + why + " To try again: orvanta-cli subtitle " +
           shell_quoted(job.video_path);
}

Retries::Clock::duration first_retry_pause()
{
    if (const char* value = std::getenv("ORVANTA_WATCH_RETRY_SECS")) {
        char* end = nullptr;
        const double secs = std::strtod(value, &end);
        // Only a value that is a complete number greater than 0 and at most 3600 is used, so text
        // like "5x", 0 or a negative number falls back to one minute.
        if (end != value && *end == '\0' && secs > 0 && secs <= 3600)
            return std::chrono::duration_cast<Retries::Clock::duration>(std::chrono::duration<double>(secs));
    }
    return std::chrono::minutes(1);
}

} // namespace orvanta::cli
