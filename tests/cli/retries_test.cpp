/*
 * Checks the retry schedule that Retries keeps for failed jobs, driving it only through
 * job_changed, job_removed, due, next and clear at fixed time points. Each failure report yields a
 * plan: a pause before the next try, a final give-up, or nothing. Pauses start at the base given
 * to the constructor and double with each failure. The text printed for a retry and for a give-up
 * is checked too.
 */
#include "cli/retries.hpp"

#include <gtest/gtest.h>

namespace orvanta::cli {
namespace {

using namespace std::chrono_literals;
using Clock = Retries::Clock;

// Sets only message and transient; the other Failed flags keep their defaults, which the retry
// rules read.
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

std::optional<Clock::duration> pause_of(Retries& retries, const JobInfo& job, Clock::time_point now)
{
    return retries.job_changed(job, now).pause;
}

TEST(Retries, PauseDoublesWithEachFailureUpToHalfAnHour)
{
    Retries retries(1min);
    const auto now = Clock::now();
    std::vector<Clock::duration> pauses;
    // Transient failures double from 1 min: 1, 2, 4, 8, 16; 32 is capped to 30, and the pause
    // stays there.
    for (int i = 0; i < 8; ++i) pauses.push_back(*pause_of(retries, failed(1, true), now));
    EXPECT_EQ(pauses, (std::vector<Clock::duration>{1min, 2min, 4min, 8min, 16min, 30min, 30min, 30min}));

    // Removing the job forgets its failure count, so its next failure starts again at the base
    // pause.
    retries.job_removed(1);
    EXPECT_EQ(pause_of(retries, failed(1, true), now), Clock::duration(1min)) << "a finished job starts over";
    EXPECT_EQ(pause_of(retries, failed(1, false), now), std::nullopt) << "only what may pass is retried";
    EXPECT_EQ(pause_of(retries, failed(1, true), now), Clock::duration(1min));
}

// A failure that may pass once the video or the service changes is tried
// six times in all, then given up once; what only the user can mend is not
// retried at all.
TEST(Retries, FailuresThatMayPassWithAChangeAreGivenUpAfterSixTries)
{
    const auto with = [](auto set) {
        auto job = failed(1, false);
        set(std::get<JobStatus::Failed>(job.status.state));
        return job;
    };
    const auto unreadable = with([](JobStatus::Failed& f) { f.unreadable_video = true; });
    const auto kept = with([](JobStatus::Failed& f) { f.work_kept = true; });
    const auto key = with([](JobStatus::Failed& f) {
        f.work_kept = true;
        f.key_needed = "xai";
    });
    const auto setting = with([](JobStatus::Failed& f) {
        f.unreadable_video = true;
        f.setting = "translate_model";
    });
    const auto now = Clock::now();
    for (const auto& job : {unreadable, kept}) {
        Retries retries(1min);
        std::vector<Retries::Plan> plans;
        // Seven reports give five pauses, then a sixth plan with no pause and the give-up flag
        // set, then an empty plan once the job is given up.
        for (int i = 0; i < 7; ++i) plans.push_back(retries.job_changed(job, now));
        EXPECT_EQ(plans, (std::vector<Retries::Plan>{
                             {1min}, {2min}, {4min}, {8min}, {16min}, {std::nullopt, true}, {}}));
    }
    // A missing key or setting wins over work_kept or unreadable_video, and no plan is made at
    // all.
    for (const auto& job : {key, setting}) {
        Retries retries(1min);
        EXPECT_EQ(retries.job_changed(job, now), Retries::Plan{});
    }
}

TEST(Retries, GivenUpTextSaysWhyAndHowToTryAgain)
{
    auto job = failed(1, false);
    job.video_path = "/v/it's here.mkv";
    std::get<JobStatus::Failed>(job.status.state).message =
        "Couldn't read it's here.mkv: moov atom not found";
    // The command wraps the path in single quotes and closes and reopens them around an escaped
    // quote for the apostrophe.
    EXPECT_EQ(given_up_text(job),
              "Gave up on it's here.mkv after 6 tries: Couldn't read it's here.mkv: moov atom "
              "not found. To try again: orvanta-cli subtitle '/v/it'\\''s here.mkv'");
}

TEST(Retries, JobsComeDueWhenTheirPauseIsOver)
{
    Retries retries(10s);
    const auto now = Clock::now();
    EXPECT_EQ(retries.next(), std::nullopt);
    (void)retries.job_changed(failed(1, true), now);
    (void)retries.job_changed(failed(2, true), now + 5s);
    (void)retries.job_changed(failed(3, true), now);
    retries.job_removed(3);
    // Job 3 was removed, so job 1 is due at now+10s and job 2 at now+15s.
    EXPECT_EQ(retries.next(), now + 10s);
    // Nothing is due before the earliest pause ends; once due returns job 1, next moves on to job
    // 2.
    EXPECT_TRUE(retries.due(now + 9s).empty());
    EXPECT_EQ(retries.due(now + 10s), std::vector<std::uint64_t>{1});
    EXPECT_EQ(retries.next(), now + 15s);
    retries.clear();
    EXPECT_EQ(retries.next(), std::nullopt);
    EXPECT_TRUE(retries.due(now + 1h).empty());
}

TEST(Retries, TextSaysWhenInSecondsOrMinutes)
{
    // A pause under a minute prints in seconds rounded up (500 ms gives 1 s); a minute or more
    // prints in whole minutes.
    const std::pair<Clock::duration, std::string> cases[] = {
        {500ms, "Retrying movie.mkv in 1 s"},    {30s, "Retrying movie.mkv in 30 s"},
        {1min, "Retrying movie.mkv in 1 min"},   {2min, "Retrying movie.mkv in 2 min"},
        {30min, "Retrying movie.mkv in 30 min"},
    };
    for (const auto& [pause, text] : cases) EXPECT_EQ(retry_text(failed(1, true), pause), text);
}

} // namespace
} // namespace orvanta::cli
