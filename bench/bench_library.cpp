// A library of 100,000 finished subtitles: how long loading it takes and
// how much memory the load needs at its peak, what one finished job costs
// (putting its entry first and saving the whole list), and how long a quick
// call of the app's main thread waits while the library is being saved.
// Targets: load under 1 s, peak growth under 200 MiB, and saves that do not
// lengthen the main thread's waits.

#include "bench_main.hpp"
#include "core/library.hpp"
#include "facade/core.hpp"

#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using orvanta::Library;
using orvanta::LibraryItem;
using orvanta::Paths;
using Clock = std::chrono::steady_clock;

constexpr int entries = 100'000;
constexpr double mib = 1024.0 * 1024.0;

// An entry as a finished job leaves it: a series episode in a nested
// folder, its subtitles beside it, a duration of about twenty minutes.
LibraryItem entry(int n)
{
    char id[24];
    std::snprintf(id, sizeof id, "%llx", 0x18bcfe56800ULL + static_cast<unsigned long long>(n) * 60'000);
    const auto show = "Show Number " + std::to_string(n / 500);
    const auto episode = show + " - S" + std::to_string(n / 20 % 25 + 1) + "E" + std::to_string(n % 20 + 1) +
                         " - An Episode Title Of Usual Length";
    const fs::path folder =
        "/home/someone/Videos/Series/" + show + "/Season " + std::to_string(n / 20 % 25 + 1);
    return LibraryItem{
        .id = id,
        .video_path = folder / (episode + ".mkv"),
        .srt_path = folder / (episode + ".srt"),
        .created_at = 1'700'000'000u + static_cast<std::uint64_t>(n) * 60,
        .duration_secs = 1200.0 + n % 600 + 0.125,
        .transcriber = n % 3 ? "ElevenLabs" : "OpenAI",
        .translator = n % 4 ? "" : "Gemini",
        .other_files = {},
    };
}

// The library file, written once as a whole document: a setup that costs
// memory the measurements below give back to the system first.
const Paths& paths()
{
    static orvanta::test::TempDir root;
    static const Paths made = [] {
        const auto paths = Paths::under(root.path());
        auto list = nlohmann::ordered_json::array();
        for (int n = entries - 1; n >= 0; --n) {
            const auto item = entry(n);
            list.push_back({{"id", item.id},
                            {"video_path", item.video_path},
                            {"srt_path", item.srt_path},
                            {"created_at", item.created_at},
                            {"duration_secs", item.duration_secs},
                            {"transcriber", item.transcriber},
                            {"translator", item.translator}});
        }
        orvanta::test::write_file(paths.library_file(), list.dump(2));
        return paths;
    }();
    return made;
}

void check_size(benchmark::State& state, const Library& library)
{
    if (library.snapshot()->size() < entries) state.SkipWithError("the library did not load whole");
}

// Runs first, on a heap given back to the system and a peak reset to the
// present, so the growth is the load's own.
void BM_LoadPeakMemory(benchmark::State& state)
{
    const auto& where = paths();
    ::malloc_trim(0);
    if (!orvanta::bench::reset_peak_rss()) state.SkipWithError("cannot reset the peak RSS");
    const double before = orvanta::bench::status_mib("VmRSS");
    for (auto _ : state) {
        const auto library = Library::load(where);
        check_size(state, library);
        state.counters["peak_MiB"] = orvanta::bench::status_mib("VmHWM");
        state.counters["growth_MiB"] = orvanta::bench::status_mib("VmHWM") - before;
        state.counters["held_MiB"] = orvanta::bench::status_mib("VmRSS") - before;
    }
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(where.library_file())) / mib;
}
BENCHMARK(BM_LoadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    const auto& where = paths();
    for (auto _ : state) {
        const auto library = Library::load(where);
        check_size(state, library);
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_Load)->Iterations(5)->Unit(benchmark::kMillisecond);

// One finished job: its entry goes first, then the whole list is written.
void BM_FinishedJobAddAndSave(benchmark::State& state)
{
    auto library = Library::load(paths());
    check_size(state, library);
    int next = entries;
    std::chrono::duration<double, std::milli> adding{};
    for (auto _ : state) {
        const auto start = Clock::now();
        library.add(entry(next++));
        adding += Clock::now() - start;
        if (!library.save()) state.SkipWithError("the save failed");
    }
    state.counters["add_ms"] = adding.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FinishedJobAddAndSave)->Iterations(10)->Unit(benchmark::kMillisecond);

// The longest of many `jobs` calls (what the app's window asks on every
// change), first with nothing else going on, then while another thread
// saves the library again and again through `forget`.
void BM_MainThreadWaitDuringSaves(benchmark::State& state)
{
    orvanta::test::ScopedEnv home("ORVANTA_HOME", paths().config.parent_path().c_str());
    const auto core = orvanta::Core::create(std::nullopt, std::make_shared<orvanta::test::QuietListener>());
    const auto longest_wait = [&core](const std::function<bool()>& going_on) {
        std::chrono::duration<double, std::milli> longest{};
        do {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(core->jobs());
            longest = std::max<std::chrono::duration<double, std::milli>>(longest, Clock::now() - start);
        } while (going_on());
        return longest.count();
    };
    for (auto _ : state) {
        const auto idle_until = Clock::now() + std::chrono::milliseconds(500);
        state.counters["idle_longest_ms"] = longest_wait([&] { return Clock::now() < idle_until; });
        std::atomic<bool> saving = true;
        std::thread saver([&] {
            for (int i = 0; i < 5; ++i)
                if (!core->forget("no such entry")) state.SkipWithError("the save failed");
            saving = false;
        });
        state.counters["saving_longest_ms"] = longest_wait([&] { return saving.load(); });
        saver.join();
    }
}
BENCHMARK(BM_MainThreadWaitDuringSaves)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
