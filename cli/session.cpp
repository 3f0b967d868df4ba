#include "session.hpp"

#include "commands.hpp"
#include "render.hpp"
#include "report.hpp"
#include "retries.hpp"
#include "terminal.hpp"
#include "tracker.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace orvanta::cli {

namespace {

template <class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};

// Stop signals are blocked here, before the core starts its threads, so
// every thread inherits the block and one thread of our own takes them:
// the first becomes an `Interrupted` in the queue, the second ends the
// process at once. The core unblocks them again for the tools it starts.
void take_stop_signals(const std::shared_ptr<EventQueue>& queue, bool live)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([queue, set, live] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        queue->push(Interrupted{signal});
        while (sigwait(&set, &signal) != 0) {
        }
        // Leave the terminal wrapping lines again, below the live rows.
        static constexpr std::string_view restore = "\x1b[?7h\n";
        if (live) {
            [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, restore.data(), restore.size());
        }
        ::_exit(128 + signal);
    }).detach();
}

ReportOptions report_options(const RunOptions& options, bool offer_replace)
{
    ReportOptions report;
    report.style = options.json ? Style::Json : terminal::is_live(STDOUT_FILENO) ? Style::Live : Style::Plain;
    report.advice.offer_replace = offer_replace;
    report.width = [] { return terminal::width(STDOUT_FILENO); };
    return report;
}

// Whether a missing key's advice must point at the file store: the keyring
// is asked, a few seconds at most, only when a key is missing.
bool keys_to_file(Core& core)
{
    return core.readiness().key_needed && core.key_store().file_would_help;
}

// `retries`, for `watch` only, schedules failed jobs to be tried again.
int run(Core& core, EventQueue& queue, Tracker& tracker, Reporter& reporter, Retries* retries = nullptr)
{
    // A job's notices arrive before it leaves and are told after its
    // finished line, which they explain.
    std::map<std::uint64_t, std::vector<Notice>> held;
    const auto handle = Overloaded{
        [&](const JobInfo& job) {
            if (!tracker.job_changed(job)) return;
            reporter.job(job);
            if (!retries) return;
            const auto plan = retries->job_changed(job, Retries::Clock::now());
            if (plan.pause)
                reporter.notice(Notice{job.id, retry_text(job, *plan.pause)});
            else if (plan.given_up)
                reporter.notice(Notice{job.id, given_up_text(job)});
        },
        [&](const JobGone& gone) {
            if (retries) retries->job_removed(gone.id);
            if (!tracker.job_removed(gone.id)) return;
            JobInfo unseen;
            unseen.id = gone.id;
            const JobInfo* job = tracker.job(gone.id);
            reporter.removed(job ? *job : unseen, tracker.was_stopped(gone.id));
        },
        [&](const Subtitle& subtitle) {
            const auto id = tracker.finished(subtitle);
            if (!id) return;
            reporter.finished(subtitle);
            for (const auto& notice : held[*id]) reporter.notice(notice);
            held.erase(*id);
        },
        [&](const Notice& notice) {
            if (notice.waiting && notice.job_id) {
                // A wait matters while it lasts, not after the job is over.
                if (const JobInfo* job = tracker.job(*notice.job_id)) reporter.waiting(*job, notice);
            } else if (notice.job_id) {
                held[*notice.job_id].push_back(notice);
            } else {
                reporter.notice(notice);
            }
        },
        [](const LibraryTouched&) {},
        [&](const Interrupted& interrupted) {
            if (retries) retries->clear();
            reporter.stopping();
            // Cancelling reports back through the queue; the loop goes on
            // until each stopped job has left.
            for (const auto id : tracker.interrupt(interrupted.signal)) core.cancel(id);
        },
    };
    while (!tracker.done()) {
        const auto retry_at = retries ? retries->next() : std::nullopt;
        if (!retry_at) {
            std::visit(handle, queue.pop());
            continue;
        }
        if (auto next = queue.pop_until(*retry_at)) std::visit(handle, *next);
        for (const auto id : retries->due(Retries::Clock::now())) core.retry(id, false);
    }
    return tracker.exit_status();
}

// Settings that cannot be read would fail every video alike, and list no
// watched folders: say why once, before anything starts.
bool settings_readable(Core& core)
{
    const auto settings = core.settings();
    if (!settings) std::cerr << printable(settings.error().message) << '\n';
    return settings.has_value();
}

// Why a path given to `subtitle` names no file to read, if it does not; a
// folder with the two commands that take its videos, as `given` names it.
std::optional<std::string> not_a_file(const std::filesystem::path& path, const std::string& given)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) {
        const auto folder = shell_quoted(given);
        return "is a folder (subtitle the videos in it with: orvanta-cli subtitle " + folder +
               "/*, or watch it with: orvanta-cli folders add " + folder + ")";
    }
    if (!std::filesystem::exists(status)) return "no such file";
    return std::nullopt;
}

} // namespace

void EventQueue::push(Happening happening)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(happening));
    }
    ready_.notify_one();
}

std::optional<Happening> EventQueue::pop_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return std::nullopt;
    auto next = std::move(items_.front());
    items_.pop_front();
    return next;
}

Happening EventQueue::pop()
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    auto next = std::move(items_.front());
    items_.pop_front();
    return next;
}

int subtitle(const std::vector<std::string>& videos, const RunOptions& options)
{
    auto report = report_options(options, true);
    auto queue = std::make_shared<EventQueue>();
    take_stop_signals(queue, report.style == Style::Live);
    // Only the videos named: the watched folders' are not this run's business.
    auto core = Core::create(std::nullopt, queue, CoreOptions{true, false});
    if (!settings_readable(*core)) return 1;
    report.advice.keys_to_file = keys_to_file(*core);
    auto reporter = make_reporter(report, std::cout, std::cerr);

    Tracker tracker(Tracker::Scope::Added);
    bool any_refused = false;
    for (const auto& given : videos) {
        // Resolved once, so the checks and the job see the same file; the
        // user's own words name it in what is reported.
        std::error_code ignored;
        const auto path = std::filesystem::absolute(given, ignored);
        if (const auto reason = not_a_file(path, given)) {
            reporter->refused(given, *reason);
            any_refused = true;
        } else if (!Core::is_video(path.string())) {
            reporter->skipped(given, "not a video");
        } else {
            tracker.adopt(core->add(path.string(), options.replace));
        }
    }
    const int status = run(*core, *queue, tracker, *reporter);
    if (tracker.interrupted()) return status;
    if (videos.size() > 1) reporter->summary();
    return any_refused ? std::max(status, exit_failed) : status;
}

int watch(const RunOptions& options)
{
    auto report = report_options(options, false);
    auto queue = std::make_shared<EventQueue>();
    take_stop_signals(queue, report.style == Style::Live);
    auto core = Core::create(std::nullopt, queue);

    if (!settings_readable(*core)) return 1;
    const auto folders = core->watched_folders();
    if (folders.empty()) {
        std::cerr << "No folders are watched. Add one with: orvanta-cli folders add PATH\n";
        return 1;
    }
    if (report.style != Style::Json)
        for (const auto& folder : folders) {
            // A missing folder is the core's to tell: it waits for it to appear.
            std::error_code ignored;
            if (std::filesystem::is_directory(folder.path, ignored))
                std::cerr << "Watching " << printable(folder.path) << '\n';
        }

    report.advice.keys_to_file = keys_to_file(*core);
    auto reporter = make_reporter(report, std::cout, std::cerr);
    Tracker tracker(Tracker::Scope::All);
    Retries retries(first_retry_pause());
    return run(*core, *queue, tracker, *reporter, &retries);
}

} // namespace orvanta::cli
