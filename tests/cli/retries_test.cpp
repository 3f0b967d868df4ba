#include "cli/retries.hpp"

#include <gtest/gtest.h>

namespace orvanta::cli {
namespace {

using namespace std::chrono_literals;
using Clock = Retries::Clock;

JobInfo failed(std::uint64_t id, bool transient)
{
    JobInfo job;
    job.id = id;
    job.video_path = "/v/movie.mkv";
    JobStatus::Failed failure;
    failure.message = "Service returned 503: busy";
    failure.transient = transient;
    job.status = {failure};
    return job;
}

TEST(Retries, PauseDoublesWithEachFailureUpToHalfAnHour)
{
    Retries retries(1min);
    const auto now = Clock::now();
    std::vector<Clock::duration> pauses;
    for (int i = 0; i < 8; ++i) pauses.push_back(*retries.job_changed(failed(1, true), now));
    EXPECT_EQ(pauses, (std::vector<Clock::duration>{1min, 2min, 4min, 8min, 16min, 30min, 30min, 30min}));

    retries.job_removed(1);
    EXPECT_EQ(retries.job_changed(failed(1, true), now), Clock::duration(1min))
        << "a finished job starts over";
    EXPECT_EQ(retries.job_changed(failed(1, false), now), std::nullopt) << "only what may pass is retried";
    EXPECT_EQ(retries.job_changed(failed(1, true), now), Clock::duration(1min));
}

TEST(Retries, JobsComeDueWhenTheirPauseIsOver)
{
    Retries retries(10s);
    const auto now = Clock::now();
    EXPECT_EQ(retries.next(), std::nullopt);
    retries.job_changed(failed(1, true), now);
    retries.job_changed(failed(2, true), now + 5s);
    retries.job_changed(failed(3, true), now);
    retries.job_removed(3);
    EXPECT_EQ(retries.next(), now + 10s);
    EXPECT_TRUE(retries.due(now + 9s).empty());
    EXPECT_EQ(retries.due(now + 10s), std::vector<std::uint64_t>{1});
    EXPECT_EQ(retries.next(), now + 15s);
    retries.clear();
    EXPECT_EQ(retries.next(), std::nullopt);
    EXPECT_TRUE(retries.due(now + 1h).empty());
}

TEST(Retries, TextSaysWhenInSecondsOrMinutes)
{
    const std::pair<Clock::duration, std::string> cases[] = {
        {500ms, "Retrying movie.mkv in 1 s"},    {30s, "Retrying movie.mkv in 30 s"},
        {1min, "Retrying movie.mkv in 1 min"},   {2min, "Retrying movie.mkv in 2 min"},
        {30min, "Retrying movie.mkv in 30 min"},
    };
    for (const auto& [pause, text] : cases) EXPECT_EQ(retry_text(failed(1, true), pause), text);
}

} // namespace
} // namespace orvanta::cli
