#include "tracker.hpp"

#include "facade/labels.hpp"

#include <algorithm>

namespace orvanta::cli {

namespace {

std::optional<int> percent_of(std::optional<double> fraction)
{
    return fraction ? std::optional(labels::whole_percent(*fraction)) : std::nullopt;
}

// Whether a line about the job in state `b` would tell nothing that one in
// state `a` did not: progress counts in whole percent, as it is shown.
bool says_the_same(const JobStatus& a, const JobStatus& b)
{
    const auto* x = std::get_if<JobStatus::Working>(&a.state);
    const auto* y = std::get_if<JobStatus::Working>(&b.state);
    if (!x || !y) return a == b;
    return x->stage == y->stage && percent_of(x->fraction) == percent_of(y->fraction);
}

} // namespace

void Tracker::adopt(std::uint64_t id)
{
    jobs_.try_emplace(id);
}

Tracker::Tracked* Tracker::find(std::uint64_t id)
{
    auto it = jobs_.find(id);
    if (it == jobs_.end() && scope_ == Scope::All) it = jobs_.try_emplace(id).first;
    return it == jobs_.end() ? nullptr : &it->second;
}

bool Tracker::job_changed(const JobInfo& job)
{
    Tracked* tracked = find(job.id);
    if (!tracked) return false;
    const bool news = !tracked->info || !says_the_same(tracked->info->status, job.status);
    tracked->info = job;
    // A failed job that is queued again (a watched folder adding its video
    // anew) is pending once more.
    tracked->outcome =
        std::holds_alternative<JobStatus::Failed>(job.status.state) ? Outcome::Failed : Outcome::Pending;
    return news;
}

bool Tracker::job_removed(std::uint64_t id)
{
    Tracked* tracked = find(id);
    if (!tracked) return false;
    tracked->outcome = Outcome::Removed;
    return true;
}

// The finished event names the video, not the job: it follows the job's
// removal, so the job is the removed one with that video. A watcher runs
// for months: it forgets a job once it is over.
std::optional<std::uint64_t> Tracker::finished(const Subtitle& subtitle)
{
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        auto& [id, tracked] = *it;
        if (tracked.outcome != Outcome::Removed || !tracked.info) continue;
        if (tracked.info->video_path != subtitle.video_path) continue;
        const auto finished_id = id;
        stopping_.erase(id);
        if (scope_ == Scope::All)
            jobs_.erase(it);
        else
            tracked.outcome = Outcome::Finished;
        return finished_id;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> Tracker::interrupt(int signal)
{
    signal_ = signal;
    std::vector<std::uint64_t> ids;
    for (const auto& [id, tracked] : jobs_)
        if (tracked.outcome == Outcome::Pending) ids.push_back(id);
    stopping_.insert(ids.begin(), ids.end());
    return ids;
}

const JobInfo* Tracker::job(std::uint64_t id) const
{
    const auto it = jobs_.find(id);
    return it == jobs_.end() || !it->second.info ? nullptr : &*it->second.info;
}

bool Tracker::was_stopped(std::uint64_t id) const
{
    const auto it = jobs_.find(id);
    return stopping_.contains(id) && it != jobs_.end() && it->second.outcome == Outcome::Removed;
}

bool Tracker::done() const
{
    const auto over = [this](const auto& entry) {
        const auto outcome = entry.second.outcome;
        if (signal_) return outcome != Outcome::Pending || !stopping_.contains(entry.first);
        return outcome == Outcome::Failed || outcome == Outcome::Finished;
    };
    if (!signal_ && scope_ == Scope::All) return false;
    return std::ranges::all_of(jobs_, over);
}

int Tracker::exit_status() const
{
    if (signal_) return 128 + *signal_;
    const bool any_failed = std::ranges::any_of(
        jobs_, [](const auto& entry) { return entry.second.outcome != Outcome::Finished; });
    return any_failed ? 1 : 0;
}

} // namespace orvanta::cli
