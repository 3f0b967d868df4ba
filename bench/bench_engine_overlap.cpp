// Five one-minute videos through the whole core, against a local
// transcription service that holds every answer back for as long as one
// audio extraction takes (T = E). The engine extracts the next waiting
// video's audio while the current one is with the service, so the five jobs
// should take about E + 5 x max(E, T), not the serial 5 x (E + T).
//
// E is measured by timing the extraction alone on one of the videos around
// each of five passes, and the target is judged on the median pass; one
// pass on a shared machine is too noisy to judge alone. The median pass is
// printed as a timeline of every job's stages with the time over the ideal
// split along the critical path, so a missing overlap shows where it went.
// A missed target is reported, not treated as an error: the exit status is 1
// only when the run itself goes wrong.

#include "bench_main.hpp"
#include "core/media.hpp"
#include "core/runtime.hpp"
#include "facade/core.hpp"
#include "fakes/services.hpp"
#include "support/listener.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int videos = 5;
constexpr double video_secs = 60;
constexpr int extraction_rounds = 3;
constexpr int passes = 5;
constexpr double allowed_over_ideal = 0.15;

// The median time of extracting one video's audio, the way a job does it:
// re-encoded to MP3, from the probed duration.
Millis extraction_time(const fs::path& video, const fs::path& scratch)
{
    const auto tools = Tools::locate(std::nullopt);
    if (!tools) throw std::runtime_error("ffmpeg not found: " + tools.error().display());
    Runtime rt;
    const auto duration = rt.block_on(probe_duration(*tools, video));
    if (!duration) throw std::runtime_error("cannot probe: " + duration.error().display());
    std::vector<Millis> times;
    for (int i = 0; i < extraction_rounds; ++i) {
        const auto output = scratch / ("audio-" + std::to_string(i) + ".mp3");
        const auto start = Clock::now();
        const auto done = rt.block_on(extract_audio(*tools, video, output, false, *duration, {}, {}));
        times.push_back(Clock::now() - start);
        if (!done) throw std::runtime_error("cannot extract: " + done.error().display());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// When each job entered each stage and when it left the queue, relative to
// the first `add`.
class Timeline
{
  public:
    void start() { start_ = Clock::now(); }

    void note(const test::ListenerCall& call)
    {
        const Millis at = Clock::now() - start_;
        std::lock_guard lock(mutex_);
        if (const auto* job = std::get_if<JobInfo>(&call)) {
            if (const auto* working = std::get_if<JobStatus::Working>(&job->status.state))
                jobs_[job->id].stages.try_emplace(working->stage, at);
        } else if (const auto* removed = std::get_if<test::Removed>(&call)) {
            jobs_[removed->id].removed = at;
        }
    }

    Millis last_removed() const
    {
        std::lock_guard lock(mutex_);
        Millis last{0};
        for (const auto& [id, job] : jobs_) last = std::max(last, job.removed);
        return last;
    }

    // The first job's extraction as the pipeline saw it: from the start of
    // its Extracting stage to the start of its Transcribing stage.
    std::optional<Millis> first_extraction() const
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return std::nullopt;
        const auto& stages = jobs_.begin()->second.stages;
        const auto from = stages.find(JobStage::Extracting);
        const auto to = stages.find(JobStage::Transcribing);
        if (from == stages.end() || to == stages.end()) return std::nullopt;
        return to->second - from->second;
    }

    // Jobs after the first that never reported an Extracting stage: their
    // audio was ready before their turn came.
    int extracted_ahead() const
    {
        std::lock_guard lock(mutex_);
        int ahead = 0;
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (it != jobs_.begin() && !it->second.stages.contains(JobStage::Extracting)) ++ahead;
        return ahead;
    }

    void print() const
    {
        static const char* names[] = {"extracting", "transcribing", "translating", "saving"};
        std::lock_guard lock(mutex_);
        std::printf("  timeline, ms from the first add (a job whose audio was extracted ahead\n"
                    "  while it waited never shows an extracting stage):\n");
        for (const auto& [id, job] : jobs_) {
            std::printf("    job %llu:", static_cast<unsigned long long>(id));
            for (const auto& [stage, at] : job.stages)
                std::printf("  %s %.0f", names[static_cast<int>(stage)], at.count());
            std::printf("  done %.0f\n", job.removed.count());
        }
    }

    // Splits the time over E + 5 x T along the critical path, which runs
    // through job 1's setup and extraction, then each job's transcription
    // and save, with the gaps from one job's end to the next one's
    // transcription in between. The parts add up to the whole excess.
    void print_excess(Millis e, Millis t) const
    {
        std::lock_guard lock(mutex_);
        Millis setup{0}, extraction{0}, between{0}, transcription{0}, saving{0};
        std::optional<Millis> previous_end;
        for (const auto& [id, job] : jobs_) {
            const auto extracting = job.stages.find(JobStage::Extracting);
            const auto transcribing = job.stages.find(JobStage::Transcribing);
            const auto saved = job.stages.find(JobStage::Saving);
            if (transcribing == job.stages.end() || saved == job.stages.end() ||
                (!previous_end && extracting == job.stages.end()))
                throw std::runtime_error("job " + std::to_string(id) + " skipped a stage");
            if (previous_end) {
                between += transcribing->second - *previous_end;
            } else {
                setup = extracting->second;
                extraction = transcribing->second - extracting->second - e;
            }
            transcription += saved->second - transcribing->second - t;
            saving += job.removed - saved->second;
            previous_end = job.removed;
        }
        std::printf("  where the time over the ideal went, ms:\n");
        std::printf("    job 1 before its extraction (setup, probe)         %6.0f\n", setup.count());
        std::printf("    job 1 extraction beyond E                          %6.0f\n", extraction.count());
        std::printf("    each job's end to the next one's transcription     %6.0f\n", between.count());
        std::printf("    transcriptions beyond T (upload, reply)            %6.0f\n", transcription.count());
        std::printf("    saving                                             %6.0f\n", saving.count());
    }

  private:
    struct Job
    {
        std::map<JobStage, Millis> stages;
        Millis removed{0};
    };

    mutable std::mutex mutex_;
    Clock::time_point start_ = Clock::now();
    std::map<std::uint64_t, Job> jobs_;
};

bool all_done(const std::vector<test::ListenerCall>& calls, const std::vector<std::uint64_t>& ids)
{
    for (const auto id : ids) {
        if (test::was_removed(calls, id)) continue;
        const auto* job = test::last_report(calls, id);
        if (job && std::holds_alternative<JobStatus::Failed>(job->status.state))
            throw std::runtime_error("job " + std::to_string(id) +
                                     " failed: " + std::get<JobStatus::Failed>(job->status.state).message);
        return false;
    }
    return true;
}

// Runs the videos through a fresh core and returns the wall time from the
// first `add` to the last job leaving the queue.
Millis run_jobs(const fs::path& dir, const std::vector<fs::path>& paths, Millis delay, Timeline& timeline)
{
    test::FakeTranscriptionService stt;
    stt.delay_ms = static_cast<int>(delay.count() + 0.5);
    test::ScopedEnv home{"ORVANTA_HOME", (dir / "home").c_str()};
    test::ScopedEnv store{"ORVANTA_SECRET_STORE", "file"};
    test::ScopedEnv key{"OPENAI_API_KEY", "stt-key"};
    test::ScopedEnv url{"ORVANTA_OPENAI_BASE_URL", stt.base_url().c_str()};
    test::write_file(dir / "home/config/config.toml",
                     "[transcribe]\nprovider = \"openai\"\n[translate]\nprovider = \"none\"\n");

    auto listener = std::make_shared<test::RecordingListener>();
    listener->on_call = [&timeline](const test::ListenerCall& call) { timeline.note(call); };
    auto core = Core::create(std::nullopt, listener);
    timeline.start();
    std::vector<std::uint64_t> ids;
    for (const auto& path : paths) ids.push_back(core->add(path.string(), false));
    if (!listener->wait_for([&](const auto& calls) { return all_done(calls, ids); }, 300s))
        throw std::runtime_error("the jobs did not end within five minutes");
    core.reset();
    if (stt.uploads() != videos)
        throw std::runtime_error("expected " + std::to_string(videos) + " uploads, the service saw " +
                                 std::to_string(stt.uploads()));
    return timeline.last_removed();
}

// One pass of the five videos through a fresh core. This machine's speed
// drifts by a third within a minute, so E is measured again around every
// pass: T is the extraction time just before it, and the ideal takes E as the
// mean of the times before and after it.
struct Round
{
    Millis t{0};
    Millis e_after{0};
    Millis total{0};
    Timeline timeline;

    Millis e() const { return (t + e_after) / 2; }
    Millis ideal() const { return e() + videos * std::max(e(), t); }
    double over() const { return total / ideal() - 1; }
};

void remove_subtitles(const std::vector<fs::path>& paths)
{
    for (auto srt : paths) fs::remove(srt.replace_extension(".srt"));
}

void print(const Round& round)
{
    std::printf("  extraction before / after (median of %d) %5.0f / %.0f ms\n", extraction_rounds,
                round.t.count(), round.e_after.count());
    if (const auto seen = round.timeline.first_extraction())
        std::printf("  extraction of job 1 in the core %8.0f ms\n", seen->count());
    std::printf("  extraction E (mean)             %8.0f ms\n", round.e().count());
    std::printf("  transcription delay T           %8.0f ms\n", round.t.count());
    std::printf("  total wall time                 %8.0f ms\n", round.total.count());
    std::printf("  serial 5 x (E + T)              %8.0f ms\n", (videos * (round.e() + round.t)).count());
    std::printf("  overlapped ideal E + 5 x max    %8.0f ms\n", round.ideal().count());
    std::printf("  jobs extracted ahead            %8d of %d\n", round.timeline.extracted_ahead(),
                videos - 1);
    round.timeline.print();
    round.timeline.print_excess(round.e(), round.t);
}

void run()
{
    test::TempDir dir;
    std::vector<fs::path> paths;
    fs::create_directories(dir / "videos");
    for (int i = 1; i <= videos; ++i) {
        paths.push_back(dir / "videos" / ("clip-" + std::to_string(i) + ".mp4"));
        test::make_video(paths.back(), video_secs);
    }
    fs::create_directories(dir / "scratch");

    std::deque<Round> rounds;
    for (int i = 0; i < passes; ++i) {
        auto& round = rounds.emplace_back();
        round.t = extraction_time(paths.front(), dir / "scratch");
        round.total = run_jobs(dir / ("pass-" + std::to_string(i)), paths, round.t, round.timeline);
        round.e_after = extraction_time(paths.front(), dir / "scratch");
        remove_subtitles(paths);
    }

    std::printf("%d videos of %.0f s, transcription held back as long as one extraction takes, %d passes\n",
                videos, video_secs, passes);
    std::printf("  pass   E ms   T ms   total ms   ideal ms   over the ideal\n");
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const auto& round = rounds[i];
        std::printf("  %4zu %6.0f %6.0f %10.0f %10.0f   %+6.1f %%\n", i + 1, round.e().count(),
                    round.t.count(), round.total.count(), round.ideal().count(), round.over() * 100);
    }
    std::vector<const Round*> sorted;
    for (const auto& round : rounds) sorted.push_back(&round);
    std::ranges::sort(sorted, {}, &Round::over);
    const auto& median = *sorted[sorted.size() / 2];
    std::printf("  median over the ideal           %+7.1f %%   (target: within %.0f %%)  %s\n",
                median.over() * 100, allowed_over_ideal * 100,
                median.over() <= allowed_over_ideal ? "met" : "MISSED");
    std::printf("the median pass:\n");
    print(median);
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_engine_overlap", orvanta::run);
}
