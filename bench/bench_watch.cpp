// Full scans of a large watched tree, and what an idle watcher costs.

#include "core/watch.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvanta::WatchFolder;
using orvanta::test::TempDir;

constexpr int groups = 10;
constexpr int folders_per_group = 100;
constexpr int videos_per_folder = 50;

// 100,000 files in 1,000 folders: every folder holds 50 videos, each with
// its subtitles, as a watched library looks once everything in it is done.
const TempDir& library()
{
    static TempDir root;
    static const bool made = [] {
        for (int g = 0; g < groups; ++g)
            for (int f = 0; f < folders_per_group; ++f) {
                const auto folder = root / ("group" + std::to_string(g)) / ("season" + std::to_string(f));
                fs::create_directories(folder);
                for (int v = 0; v < videos_per_folder; ++v) {
                    const auto name = "episode" + std::to_string(v);
                    orvanta::test::write_file(folder / (name + ".mp4"), "v");
                    orvanta::test::write_file(folder / (name + ".srt"), "1\n");
                }
            }
        return true;
    }();
    (void)made;
    return root;
}

WatchFolder library_folder()
{
    return {library().path(), true, true, false, 0};
}

std::chrono::microseconds cpu_time()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto total = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

// The name endings of the default settings, which the library's files have.
const std::vector<std::string> taken = {".srt", ".vtt", ".ass", ".en.srt", ".en.vtt", ".en.ass"};

void BM_FullScan(benchmark::State& state)
{
    const auto folder = library_folder();
    orvanta::watch::scan(folder, taken); // warms the cache
    for (auto _ : state) benchmark::DoNotOptimize(orvanta::watch::scan(folder, taken));
    state.counters["files"] = groups * folders_per_group * videos_per_folder * 2;
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

// One minute of a watcher with nothing to do, after its start: twelve ticks
// and one full scan. CPU time of the whole process, all threads.
void BM_IdleWatcher(benchmark::State& state)
{
    const auto folder = library_folder();
    orvanta::watch::scan(folder, taken);
    for (auto _ : state) {
        orvanta::Runtime runtime;
        const auto before_start = cpu_time();
        auto handle = orvanta::watch::spawn({folder}, taken, runtime, [](const fs::path&) {}, {});
        std::this_thread::sleep_for(2s);
        const auto started = cpu_time();
        std::this_thread::sleep_for(60s);
        const auto idle = cpu_time() - started;
        state.counters["startup_cpu_ms"] =
            std::chrono::duration<double, std::milli>(started - before_start).count();
        state.counters["idle_cpu_ms"] = std::chrono::duration<double, std::milli>(idle).count();
        state.counters["idle_cpu_percent"] = 100.0 * std::chrono::duration<double>(idle).count() / 60.0;
    }
}
BENCHMARK(BM_IdleWatcher)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
