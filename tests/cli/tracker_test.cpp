/*
 * Tests Tracker, which decides which job events belong to a CLI run, when that run is done and
 * what it exits with. It also tests the reporters that make_reporter builds, which turn the same
 * events into plain lines, a redrawn live view or JSON. The helpers build jobs, statuses and
 * subtitles whose paths follow /v/clipN.mp4 and /v/clipN.srt, so expected output can name them.
 * screen replays the live view's cursor movements so its output can be compared as the rows a
 * terminal would finally show.
 */
#include "cli/report.hpp"
#include "cli/tracker.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace orvanta::cli {
namespace {

// A job with id N gets video /v/clipN.mp4 and is queued unless a status is given. subtitle_of
// reuses the same path so a finish matches its job.
JobInfo job(std::uint64_t id, JobStatus status = {JobStatus::Queued{}})
{
    JobInfo info;
    info.id = id;
    info.video_path = "/v/clip" + std::to_string(id) + ".mp4";
    info.status = std::move(status);
    return info;
}

// The stage is always Transcribing; passing nullopt means no progress fraction is known.
JobStatus working(std::optional<double> fraction)
{
    return {JobStatus::Working{JobStage::Transcribing, fraction}};
}

// The default message is the one the report tests expect on stderr for a failed job.
JobStatus failed(std::string message = "ffmpeg was not found")
{
    JobStatus::Failed failure;
    failure.message = std::move(message);
    return {failure};
}

Subtitle subtitle_of(std::uint64_t id)
{
    // The .srt path is what reporters print after Wrote.
    return {
        "18c" + std::to_string(id), job(id).video_path, "/v/clip" + std::to_string(id) + ".srt", {}, 1, 2};
}

TEST(Tracker, WaitsForEachAddedJobToFinishOrFail)
{
    // In Added scope only adopted ids count, so job 9's event returns false. Adopting id 2 twice
    // still leaves a single job 2 to wait for.
    Tracker tracker(Tracker::Scope::Added);
    tracker.adopt(1);
    tracker.adopt(2);
    tracker.adopt(2); // the same video twice
    EXPECT_FALSE(tracker.job_changed(job(9))) << "a watched folder's job is not this run's";
    EXPECT_TRUE(tracker.job_changed(job(1)));
    EXPECT_TRUE(tracker.job_changed(job(2)));
    EXPECT_TRUE(tracker.job_changed(job(1, working(0.5))));
    // Removing job 1 does not finish it for the tracker: done stays false until its subtitle
    // arrives through finished.
    EXPECT_TRUE(tracker.job_removed(1));
    EXPECT_FALSE(tracker.done()) << "a removed job's subtitle is still to come";
    EXPECT_TRUE(tracker.finished(subtitle_of(1)));
    // A subtitle for an id that was never adopted is not this run's and returns false.
    EXPECT_FALSE(tracker.finished(subtitle_of(9)));
    EXPECT_FALSE(tracker.done());
    // Job 2's failure settles the last open job, and any failure makes the exit status 1.
    EXPECT_TRUE(tracker.job_changed(job(2, failed())));
    EXPECT_TRUE(tracker.done());
    EXPECT_EQ(tracker.exit_status(), 1);
}

TEST(Tracker, SucceedsWhenEveryJobFinishedAndAtOnceWithNone)
{
    // With nothing adopted, the run is done at once and exits 0.
    Tracker none(Tracker::Scope::Added);
    EXPECT_TRUE(none.done());
    EXPECT_EQ(none.exit_status(), 0);

    // Queued, removed, then finished is the whole success path for one job.
    Tracker one(Tracker::Scope::Added);
    one.adopt(4);
    one.job_changed(job(4));
    one.job_removed(4);
    one.finished(subtitle_of(4));
    EXPECT_TRUE(one.done());
    EXPECT_EQ(one.exit_status(), 0);
}

TEST(Tracker, InterruptStopsWhatIsPendingAndWaitsUntilItLeft)
{
    Tracker tracker(Tracker::Scope::Added);
    // The comma operator adopts each id and reports it queued in a single statement.
    for (std::uint64_t id : {1, 2, 3}) tracker.adopt(id), tracker.job_changed(job(id));
    tracker.job_changed(job(1, working(std::nullopt)));
    tracker.job_changed(job(3, failed()));
    // interrupt returns the ids still pending: 1 is working and 2 is queued, while 3 has already
    // failed and is left out.
    EXPECT_EQ(tracker.interrupt(SIGINT), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(tracker.done());
    tracker.job_removed(2);
    // A late progress event does not count as job 1 leaving; only its removal does.
    tracker.job_changed(job(1, working(0.1))); // progress sent before the stop took effect
    EXPECT_FALSE(tracker.done());
    tracker.job_removed(1);
    EXPECT_TRUE(tracker.done());
    EXPECT_TRUE(tracker.was_stopped(1));
    EXPECT_FALSE(tracker.was_stopped(3));
    // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by a signal.
    EXPECT_EQ(tracker.exit_status(), 130);
}

TEST(Tracker, WatchingTakesEveryJobAndEndsOnlyAfterAnInterrupt)
{
    // All scope takes every job without adopt, and a finished job does not make it done; only an
    // interrupt followed by the pending jobs leaving does.
    Tracker tracker(Tracker::Scope::All);
    EXPECT_TRUE(tracker.job_changed(job(5)));
    EXPECT_TRUE(tracker.job_removed(5));
    EXPECT_TRUE(tracker.finished(subtitle_of(5)));
    EXPECT_FALSE(tracker.done());
    EXPECT_TRUE(tracker.job_changed(job(6)));
    EXPECT_EQ(tracker.interrupt(SIGTERM), (std::vector<std::uint64_t>{6}));
    // A job first seen after the interrupt is not waited for, so removing job 6 alone is enough
    // for done.
    tracker.job_changed(job(7)); // a folder's new video after the stop is left alone
    tracker.job_removed(6);
    EXPECT_TRUE(tracker.done());
    EXPECT_EQ(tracker.exit_status(), 128 + SIGTERM);
}

// One line per change: a job's event is reported when its state, stage or
// whole percent differs from its last one, whatever the other jobs did.
TEST(Tracker, ReportsAJobOnlyWhenWhatItSaysChanges)
{
    const auto at = [](JobStage stage, std::optional<double> fraction) {
        return JobStatus{JobStatus::Working{stage, fraction}};
    };
    // Each entry holds an id, the status sent, and whether job_changed should report it. Progress
    // is compared by whole percent: 0.0 and 0.009 are both 0%, while 0.01 and 0.019 are both 1%. A
    // new stage at the same percent, a percent turning unknown, and a failure with a different
    // message all count as changes. Job 2's events never reset job 1's last state.
    const std::tuple<std::uint64_t, JobStatus, bool> events[] = {
        {1, {JobStatus::Queued{}}, true},
        {1, {JobStatus::Queued{}}, false},
        {2, {JobStatus::Queued{}}, true},
        {1, at(JobStage::Extracting, std::nullopt), true},
        {1, at(JobStage::Extracting, std::nullopt), false},
        {1, at(JobStage::Extracting, 0.0), true},
        {1, at(JobStage::Extracting, 0.009), false},
        {2, at(JobStage::Extracting, 0.0), true},
        {1, at(JobStage::Extracting, 0.01), true},
        {1, at(JobStage::Extracting, 0.019), false},
        {1, at(JobStage::Transcribing, 0.01), true},
        {1, at(JobStage::Transcribing, std::nullopt), true},
        {1, failed(), true},
        {1, failed(), false},
        {1, failed("another message"), true},
        {1, {JobStatus::Queued{}}, true},
    };
    Tracker tracker(Tracker::Scope::All);
    // The index labels which event broke the expectation.
    int at_event = 0;
    for (const auto& [id, status, reported] : events)
        EXPECT_EQ(tracker.job_changed(job(id, status)), reported) << "event " << at_event++;
}

// Plays back what the live view wrote, as a terminal would: enough of one to
// follow "cursor up", "carriage return", "erase below" and line ends.
std::vector<std::string> screen(const std::string& written)
{
    // The screen starts as one empty row, and row is the cursor's current row.
    std::vector<std::string> lines{""};
    std::size_t row = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // An escape sequence runs up to its first A, J, h or l. A moves the cursor up by its
        // argument, J drops every row below the cursor and empties the cursor's row, and sequences
        // ending in h or l change nothing here.
        if (written.compare(i, 2, "\x1b[") == 0) {
            const auto end = written.find_first_of("AJhl", i + 2);
            const auto arg = written.substr(i + 2, end - i - 2);
            if (written[end] == 'A') row -= std::stoul(arg);
            if (written[end] == 'J') lines.resize(row + 1), lines[row].clear();
            i = end;
        } else if (written[i] == '\r') {
            // A carriage return empties the current row, because the live view rewrites a whole
            // line after one.
            lines[row].clear();
        } else if (written[i] == '\n') {
            // A newline moves the cursor down and adds a row at the end when needed, so output
            // ending in a newline leaves an empty last row, as the expectations show.
            if (++row == lines.size()) lines.emplace_back();
        } else {
            lines[row] += written[i];
        }
    }
    return lines;
}

TEST(Report, LiveViewKeepsOneLinePerJobBelowWhatHappened)
{
    std::ostringstream out, err;
    ReportOptions options;
    options.style = Style::Live;
    // A fixed width of 60 makes the progress bar's length predictable in the expected rows.
    options.width = [] { return std::size_t{60}; };
    auto live = make_reporter(options, out, err);
    live->job(job(1));
    live->job(job(2));
    live->job(job(1, working(0.5)));
    // The skip message goes to err at once and never enters the live area on out.
    live->skipped("notes.txt", "not a video");
    live->removed(job(1), false);
    live->finished(subtitle_of(1));
    live->job(job(2, working(std::nullopt)));
    // The waiting notice is printed as a lasting line above job 2's live line.
    live->waiting(job(2, working(std::nullopt)), {2, "waiting 8 s: the service is busy (503)",
                                                  Waiting{8, "the service is busy (503)"}, true});
    // Lasting lines stay in the order they were written, job 1's live line is gone after its
    // removal, and job 2's live line is redrawn below them.
    EXPECT_EQ(screen(out.str()), (std::vector<std::string>{
                                     "Wrote /v/clip1.srt",
                                     "clip2.mp4: waiting 8 s: the service is busy (503)",
                                     "clip2.mp4  Transcribing…  [########|........|........]",
                                     "",
                                 }));
    EXPECT_EQ(err.str(), "Skipped notes.txt: not a video\n");

    // A failure erases the job's live line and writes its message to err.
    live->job(job(2, failed()));
    EXPECT_EQ(screen(out.str()),
              (std::vector<std::string>{"Wrote /v/clip1.srt",
                                        "clip2.mp4: waiting 8 s: the service is busy (503)", ""}));
    EXPECT_EQ(err.str(), "Skipped notes.txt: not a video\nclip2.mp4: ffmpeg was not found\n");
}

TEST(Report, PlainLinesOnlyWhenWhatTheySayChanges)
{
    std::ostringstream out, err;
    // Default options give the plain style, writing one line per reported change.
    auto plain = make_reporter({}, out, err);
    plain->job(job(1));
    plain->job(job(1, working(0.421)));
    // 0.425 still reads 42%, so no line is printed for it; 0.43 reads 43% and is printed.
    plain->job(job(1, working(0.425)));
    plain->job(job(1, working(0.43)));
    // Removing a job without the stopped flag prints nothing in plain style, while job 3's removal
    // with the flag prints stopped.
    plain->removed(job(1), false);
    plain->finished(subtitle_of(1));
    plain->job(job(2, failed()));
    plain->removed(job(3), true);
    EXPECT_EQ(out.str(), "clip1.mp4: Up next\n"
                         "clip1.mp4: Transcribing · 42%\n"
                         "clip1.mp4: Transcribing · 43%\n"
                         "Wrote /v/clip1.srt\n"
                         "clip3.mp4: stopped\n");
    EXPECT_EQ(err.str(), "clip2.mp4: ffmpeg was not found\n");
}

TEST(Report, TextSummariesCountWhatTheRunDidAndRepeatEachFailure)
{
    // Both text styles must give the same summary counts and the same lines on err.
    for (const auto style : {Style::Plain, Style::Live}) {
        std::ostringstream out, err;
        ReportOptions options;
        options.style = style;
        auto report = make_reporter(options, out, err);
        report->refused("gone.mp4", "no such file");
        report->skipped("notes.txt", "not a video");
        report->job(job(1));
        report->job(job(2));
        report->job(job(2, failed()));
        report->removed(job(1), false);
        report->finished(subtitle_of(1));
        report->summary();
        // A refused path counts as failed and has its reason repeated under the summary, while a
        // skipped file is only counted. That gives 1 written, 2 failed (gone.mp4 and clip2.mp4)
        // and 1 skipped.
        const std::string summary = "Done: 1 written, 2 failed, 1 skipped\n"
                                    "  gone.mp4: no such file\n"
                                    "  clip2.mp4: ffmpeg was not found\n";
        // Only live output needs replaying; plain output is compared as raw text.
        const auto written = style == Style::Live ? screen(out.str()) : std::vector<std::string>{};
        if (style == Style::Live)
            EXPECT_EQ(written, (std::vector<std::string>{
                                   "Wrote /v/clip1.srt", "Done: 1 written, 2 failed, 1 skipped",
                                   "  gone.mp4: no such file", "  clip2.mp4: ffmpeg was not found", ""}));
        else
            EXPECT_TRUE(out.str().ends_with("Wrote /v/clip1.srt\n" + summary)) << out.str();
        EXPECT_EQ(err.str(), "gone.mp4: no such file\nSkipped notes.txt: not a video\n"
                             "clip2.mp4: ffmpeg was not found\n");
    }

    std::ostringstream out, err;
    ReportOptions json_options;
    json_options.style = Style::Json;
    auto json = make_reporter(json_options, out, err);
    json->refused("gone.mp4", "no such file");
    json->summary();
    // The JSON style writes a refused path as a skipped event, and summary adds no line of its
    // own.
    EXPECT_EQ(out.str(), "{\"event\":\"skipped\",\"path\":\"gone.mp4\",\"reason\":\"no such file\"}\n");
}

} // namespace
} // namespace orvanta::cli
