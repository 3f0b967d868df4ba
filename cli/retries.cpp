#include "retries.hpp"

#include "facade/labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ranges>

namespace orvanta::cli {

std::optional<Retries::Clock::duration> Retries::job_changed(const JobInfo& job, Clock::time_point now)
{
    const auto* failure = std::get_if<JobStatus::Failed>(&job.status.state);
    if (!failure) return std::nullopt;
    if (!failure->transient) {
        failures_.erase(job.id);
        return std::nullopt;
    }
    const int before = failures_[job.id]++;
    auto pause = first_pause_;
    for (int i = 0; i < before && pause < longest_pause; ++i) pause *= 2;
    pause = std::min(pause, longest_pause);
    waiting_[job.id] = now + pause;
    return pause;
}

void Retries::job_removed(std::uint64_t id)
{
    failures_.erase(id);
    waiting_.erase(id);
}

std::vector<std::uint64_t> Retries::due(Clock::time_point now)
{
    std::vector<std::uint64_t> ids;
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
    const auto secs = static_cast<long long>(std::ceil(duration<double>(pause).count()));
    const auto in = secs < 60 ? std::to_string(secs) + " s" : std::to_string((secs + 30) / 60) + " min";
    return "Retrying " + labels::file_name(job.video_path) + " in " + in;
}

Retries::Clock::duration first_retry_pause()
{
    if (const char* value = std::getenv("ORVANTA_WATCH_RETRY_SECS")) {
        char* end = nullptr;
        const double secs = std::strtod(value, &end);
        if (end != value && *end == '\0' && secs > 0 && secs <= 3600)
            return std::chrono::duration_cast<Retries::Clock::duration>(std::chrono::duration<double>(secs));
    }
    return std::chrono::minutes(1);
}

} // namespace orvanta::cli
