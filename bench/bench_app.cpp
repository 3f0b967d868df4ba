// The desktop app with a library of 10,000 finished subtitles, on the
// offscreen platform, in a temporary home and on a private session bus:
//   - the time from just before the QApplication to the main window's first
//     paint (target under 1 s), with its parts;
//   - the longest step of scrolling the whole list from top to bottom, each
//     step a synchronous repaint (target under 16 ms);
//   - what laying out every row of the list once costs, and the longest
//     wait of the main thread's event loop after the window is resized by a
//     few pixels, which lays them out again;
//   - the longest wait of the main thread's event loop while a job reports
//     progress 100 times a second from another thread, as the core does,
//     and while the list changes around it: the job's row coming and going,
//     the library re-read, an entry removed (target under 16 ms);
//   - with 5,000 jobs queued above the library, one job reporting progress
//     20 times a second for 10 s: the longest wait of the main thread's
//     event loop (target under 16 ms), the heap allocations each report
//     costs the main thread (a copy of the job list would be one per job at
//     least), and afterwards, with nothing moving, the CPU the whole process
//     uses (target under 1 % of a core);
//   - the process's peak resident memory (target under 150 MiB).
// ORVANTA_BENCH_SCALE (a number, default 1) scales the time the queue's job
// reports and the idle time measured, e.g. 0.2 for 2 s of reports.
// A missed target is printed as MISSED; the exit status says only whether
// the program could run.

#include "app/app_test_main.hpp"
#include "app_model.hpp"
#include "bench_main.hpp"
#include "main_window.hpp"
#include "rows.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Heap allocations of the thread that sets `counting`: a copy of the job
// list is at least one allocation per job (every path is longer than a
// string keeps inline), so the count per report says whether one was made.
namespace allocations {
thread_local bool counting = false;
std::atomic<std::uint64_t> made{0};
} // namespace allocations

void* operator new(std::size_t size)
{
    if (allocations::counting) allocations::made.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int librarySize = 10'000;
constexpr Millis paintTarget = 1000ms;
constexpr Millis stallTarget = 16ms;
constexpr double rssTargetMib = 150;
constexpr auto progressSpan = 2500ms;
constexpr auto progressPeriod = 10ms;
constexpr auto settleSpan = 300ms;
constexpr auto resizeSpan = 250ms;
constexpr auto longestWait = 10s;
constexpr int queueSize = 5'000;
constexpr auto queueReportPeriod = 50ms;
constexpr auto queueReportSpan = 10s;
constexpr auto idleSpan = 5s;
constexpr double idleCpuTarget = 1; // % of one core

// ORVANTA_BENCH_SCALE, for a shorter run of the long measures.
double scale()
{
    const char* text = std::getenv("ORVANTA_BENCH_SCALE");
    const double value = text ? std::atof(text) : 1;
    return value > 0 ? value : 1;
}

Clock::duration scaled(Clock::duration span)
{
    return std::chrono::duration_cast<Clock::duration>(span * scale());
}

// ---------------------------------------------------------------- the library

// A subtitle of a library gathered over years: shows and one-off videos in
// a few folders, names short and long, lengths from a clip to a film, ages
// from minutes to years, newest first.
nlohmann::json entry(int n, std::int64_t now)
{
    static constexpr std::array shows = {
        "Holiday in Kyoto", "Interview with the director (uncut)",
        "lecture",          "Cooking show",
        "Family dinner",    "A Rather Long Documentary About Mountain Railways"};
    static constexpr std::array folders = {"/home/me/Videos", "/home/me/Videos/Series",
                                           "/media/me/Archive/Recordings 2019", "/home/me/Downloads"};
    static constexpr std::array extensions = {".mp4", ".mkv", ".webm", ".mov"};
    const auto index = static_cast<std::size_t>(n);
    const auto stem = std::string(shows[index % shows.size()]) + " S" + std::to_string(n / 100 % 20 + 1) +
                      "E" + std::to_string(n % 100 + 1);
    const auto video = std::string(folders[index / 7 % folders.size()]) + "/" + stem +
                       extensions[index / 3 % extensions.size()];
    // Spread over about four years, each entry older than the one before.
    const auto age = static_cast<std::int64_t>(n) * n / 8 + n * 60 + 120;
    return {{"id", "entry-" + std::to_string(n)},
            {"video_path", video},
            {"srt_path", video.substr(0, video.rfind('.')) + ".srt"},
            {"created_at", now - age},
            {"duration_secs", 30.0 + (n * 7919) % 9000 + 0.25}};
}

void writeLibrary(const fs::path& home)
{
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    auto list = nlohmann::json::array();
    for (int n = 0; n < librarySize; ++n) list.push_back(entry(n, now));
    test::write_file(home / "data" / "library.json", list.dump());
}

// ---------------------------------------------------------------- reporting

struct Spread
{
    Millis longest{};
    Millis median{};
    Millis total{};
    std::size_t over = 0; // steps longer than the stall target
    std::size_t count = 0;
};

Spread spread(std::vector<Millis> times)
{
    if (times.empty()) return {};
    std::ranges::sort(times);
    Spread result{.longest = times.back(), .median = times[times.size() / 2], .count = times.size()};
    for (auto time : times) result.total += time;
    result.over =
        static_cast<std::size_t>(std::ranges::count_if(times, [](Millis t) { return t > stallTarget; }));
    return result;
}

void line(const char* what, double value, const char* unit)
{
    std::printf("  %-46s %9.1f %s\n", what, value, unit);
}

void verdict(const char* what, double value, double target, const char* unit)
{
    std::printf("  %-46s %9.1f %s  (target < %.0f %s: %s)\n", what, value, unit, target, unit,
                value < target ? "met" : "MISSED");
}

void stalls(const char* what, const Spread& s)
{
    std::printf("  %-46s %9.1f ms  (target < %.0f ms: %s)  median %.2f ms, %zu of %zu over\n", what,
                s.longest.count(), stallTarget.count(), s.longest < stallTarget ? "met" : "MISSED",
                s.median.count(), s.over, s.count);
}

Millis since(Clock::time_point start)
{
    return Clock::now() - start;
}

// ---------------------------------------------------------------- measuring

// Notes that a widget has received its first paint event.
class PaintWatch : public QObject
{
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void processUntil(const std::function<bool()>& done, const char* what)
{
    for (const auto until = Clock::now() + longestWait; !done();) {
        if (Clock::now() > until) throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents();
    }
}

// Runs the main thread's event loop for `span` with a 1 ms timer; the
// intervals between its ticks are how long the loop could not turn.
std::vector<Millis> loopGaps(Clock::duration span)
{
    std::vector<Millis> gaps;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        gaps.push_back(now - last);
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(span), &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
    return gaps;
}

// Calls the listener from a thread of its own, as the core does, so the
// call is queued to the main thread; then measures the loop while the
// queued work runs.
Spread reportAndMeasure(const std::function<void()>& report)
{
    std::thread(report).join();
    return spread(loopGaps(settleSpan));
}

JobInfo working(double fraction)
{
    return {.id = 1,
            .video_path = "/home/me/Videos/Interview with the director (uncut) S3E7.mkv",
            .status = {JobStatus::Working{JobStage::Transcribing, fraction}},
            .from_watch = false};
}

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU the process and its main thread use while the event loop runs
// undisturbed for `span`, in % of one core.
std::pair<double, double> idleCpu(Clock::duration span)
{
    const auto process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(span), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return {(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / wall * 100,
            (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread) / wall * 100};
}

JobInfo queuedJob(std::uint64_t id)
{
    return {.id = id,
            .video_path =
                "/home/me/Videos/Recordings/Lecture " + std::to_string(id) + ", the long version.mkv",
            .status = {JobStatus::Queued{}},
            .from_watch = true};
}

void expectRows(RowView& list, int rows, const char* when)
{
    const int shown = list.model()->rowCount();
    if (shown != rows)
        throw std::runtime_error("the list shows " + std::to_string(shown) + " rows " + when + ", not " +
                                 std::to_string(rows));
}

// Steps the scroll bar from top to bottom by `step` pixels, repainting the
// list each time, and times each step.
Spread scrollThrough(RowView& list, int step)
{
    auto* bar = list.verticalScrollBar();
    bar->setValue(0);
    QCoreApplication::processEvents();
    std::vector<Millis> steps;
    while (bar->value() < bar->maximum()) {
        const auto start = Clock::now();
        bar->setValue(std::min(bar->value() + step, bar->maximum()));
        list.viewport()->repaint();
        QCoreApplication::processEvents();
        steps.push_back(since(start));
    }
    return spread(std::move(steps));
}

void run()
{
    // Qt reads the platform when the QApplication starts.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::AppTestEnvironment environment;
    // With keys for the default services the window shows no set-up banner,
    // as for a user who has a library this size.
    environment.providers.set("ELEVENLABS_API_KEY", "bench-key");
    environment.providers.set("XAI_API_KEY", "bench-key");
    writeLibrary(environment.root / "orvanta");

    int argc = 1;
    char name[] = "bench_app";
    char* argv[] = {name, nullptr};

    // Start-up, in the order the app's own start runs it.
    const auto start = Clock::now();
    QApplication app(argc, argv);
    const auto application = since(start);
    Theme::applyDarkLook(app);
    Theme::registerFonts();
    const auto look = since(start);
    AppModel model(std::nullopt, CoreOptions{.run_jobs = false, .watch_folders = false});
    const auto modelReady = since(start);
    MainWindow window(model);
    auto& list = window.view().list();
    PaintWatch watch;
    list.viewport()->installEventFilter(&watch);
    const auto windowMade = since(start);
    window.show();
    processUntil([&] { return watch.painted; }, "the first paint");
    const auto firstPaint = since(start);
    const double rssAfterPaint = bench::status_mib("VmRSS");

    expectRows(list, librarySize, "at the start");

    std::printf("The app with %d subtitles in its list (%s platform)\n", librarySize,
                qPrintable(QGuiApplication::platformName()));
    verdict("first paint, from before the QApplication", firstPaint.count(), paintTarget.count(), "ms");
    line("  QApplication", application.count(), "ms");
    line("  dark look and fonts", (look - application).count(), "ms");
    line("  model (core, library read)", (modelReady - look).count(), "ms");
    line("  main window built", (windowMade - modelReady).count(), "ms");
    line("  shown and painted", (firstPaint - windowMade).count(), "ms");
    line("resident after the first paint", rssAfterPaint, "MiB");

    const int rowHeight = list.visualRect(list.model()->index(0, 0)).height();
    const auto byPage = scrollThrough(list, list.verticalScrollBar()->pageStep());
    const auto byRows = scrollThrough(list, 3 * rowHeight);
    stalls("scroll by a page: longest step", byPage);
    line("  all steps", byPage.total.count(), "ms");
    stalls("scroll by three rows: longest step", byRows);
    line("  all steps", byRows.total.count(), "ms");
    list.verticalScrollBar()->setValue(0);

    // What every change of a row's content or of the row count costs: the
    // list asks every row for its height again.
    const auto layoutStart = Clock::now();
    list.doItemsLayout();
    line("laying out every row once", since(layoutStart).count(), "ms");

    // Nothing going on: what the machine itself adds to every wait below.
    stalls("idle: longest loop wait", spread(loopGaps(settleSpan)));

    // A window resized by dragging its corner: the list lays its rows out
    // again once the height has stayed put for a moment.
    std::vector<Millis> resizing;
    for (int n = 0; n < 6; ++n) {
        const int step = n % 2 ? -8 : 8;
        window.resize(window.width() + step, window.height() + step);
        std::ranges::copy(loopGaps(resizeSpan), std::back_inserter(resizing));
    }
    stalls("window resized by 8 px: longest loop wait", spread(std::move(resizing)));

    auto& listener = model.listener();
    const auto jobAppears = reportAndMeasure([&] { listener.job_changed(working(0)); });
    expectRows(list, librarySize + 1, "once the job was reported");
    std::vector<Millis> progressGaps;
    {
        std::jthread reporter([&](std::stop_token stop) {
            for (int n = 1; !stop.stop_requested(); ++n) {
                listener.job_changed(working(std::min(1.0, n / 250.0)));
                std::this_thread::sleep_for(progressPeriod);
            }
        });
        progressGaps = loopGaps(progressSpan);
    }
    const auto progress = spread(std::move(progressGaps));
    // Whatever the reports left queued is done before the next measure.
    loopGaps(settleSpan);
    const auto reread = reportAndMeasure([&] { listener.library_changed(); });
    const auto jobLeaves = reportAndMeasure([&] { listener.job_removed(1); });
    expectRows(list, librarySize, "once the job was removed");

    const auto removeStart = Clock::now();
    model.forget(model.subtitles().front());
    const auto forgetCall = since(removeStart);
    const auto removed = spread(loopGaps(settleSpan));
    expectRows(list, librarySize - 1, "once an entry was removed");

    // A queue of 5,000 jobs above the library, as a watched folder full of
    // videos makes; one job in the middle of it, scrolled into view,
    // reports progress as the core does.
    constexpr std::uint64_t firstQueued = 100;
    const auto queueArrives = reportAndMeasure([&] {
        for (std::uint64_t id = firstQueued; id < firstQueued + queueSize; ++id)
            listener.job_changed(queuedJob(id));
    });
    processUntil([&] { return list.model()->rowCount() == librarySize - 1 + queueSize; }, "the queue");
    const std::uint64_t reporting = firstQueued + queueSize / 2;
    list.scrollTo(list.model()->index(queueSize / 2, 0));
    loopGaps(settleSpan);
    const auto* records = model.jobs().data();
    std::vector<Millis> queueGaps;
    std::uint64_t reports = 0;
    allocations::made = 0;
    allocations::counting = true;
    {
        std::jthread reporter([&](std::stop_token stop) {
            auto job = queuedJob(reporting);
            for (int n = 1; !stop.stop_requested(); ++n) {
                job.status.state = JobStatus::Working{JobStage::Transcribing, std::min(1.0, n / 400.0)};
                listener.job_changed(job);
                ++reports;
                std::this_thread::sleep_for(queueReportPeriod);
            }
        });
        queueGaps = loopGaps(scaled(queueReportSpan));
    }
    loopGaps(settleSpan); // the last reports land
    allocations::counting = false;
    const auto queueProgress = spread(std::move(queueGaps));
    const double perReport = static_cast<double>(allocations::made.load()) / static_cast<double>(reports);
    const bool sameRecords = model.jobs().data() == records;
    // Every bar at rest: nothing should run but what the desktop asks for.
    loopGaps(settleSpan);
    const bool framesStopped = !list.animating();
    const auto [idleProcess, idleMain] = idleCpu(scaled(idleSpan));

    stalls("a job's row appears: longest loop wait", jobAppears);
    stalls("progress at 100/s: longest loop wait", progress);
    stalls("library re-read, unchanged: longest loop wait", reread);
    stalls("the job's row leaves: longest loop wait", jobLeaves);
    verdict("an entry removed: the forget call", forgetCall.count(), stallTarget.count(), "ms");
    stalls("  then its re-read: longest loop wait", removed);

    std::printf("With %d jobs queued above the library\n", queueSize);
    // Without a target: one burst, when a folder of thousands of videos is
    // first watched, not something that recurs while the app is used.
    line("5,000 jobs queued at once: longest loop wait", queueArrives.longest.count(), "ms");
    std::printf("  one job reporting 20 times a second for %.1f s (%llu reports)\n",
                std::chrono::duration<double>(scaled(queueReportSpan)).count(),
                static_cast<unsigned long long>(reports));
    stalls("  longest loop wait", queueProgress);
    std::printf("  %-46s %9.1f     (a copy of the job list would be %d or more: %s)\n",
                "main-thread allocations per report", perReport, queueSize,
                perReport < queueSize ? "none made" : "MISSED");
    std::printf("  %-46s %9s\n", "job records kept in place", sameRecords ? "yes" : "NO");
    std::printf("  %-46s %9s\n", "frame timer stopped once the bar rests", framesStopped ? "yes" : "NO");
    std::printf("  %-46s %9.2f %% of a core  (target < %.0f %%: %s)\n", "idle, nothing moving: process CPU",
                idleProcess, idleCpuTarget, idleProcess < idleCpuTarget ? "met" : "MISSED");
    std::printf("  %-46s %9.2f %% of a core\n", "  of which the main thread", idleMain);

    verdict("peak resident memory (VmHWM)", bench::status_mib("VmHWM"), rssTargetMib, "MiB");
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_app", orvanta::run);
}
