// What a watcher left alone costs in memory as videos keep coming: 10,000
// tiny videos moved into a watched folder in batches and subtitled through
// a local stand-in for the transcription service that answers at once, by
// `orvanta-cli watch` as a user runs it. The figure to watch is
// rss_growth_mib, the watcher's resident memory after the 10,000th video
// less that after the 1,000th: within 5 MiB, memory levels off.

#include "fakes/services.hpp"
#include "support/media.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <string>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int videos = 10000;
constexpr int measured_first_at = 1000;
constexpr int batch = 100;

// Resident memory of a process, in MiB, from /proc.
double rss_mib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void WatchMemory(benchmark::State& state)
{
    test::FakeTranscriptionService openai;
    test::TempDir home, folder, staging;
    const auto env = test::Environment()
                         .unset_if([](const std::string& name) {
                             return name.ends_with("_API_KEY") || name.starts_with("ORVANTA_");
                         })
                         .set("ORVANTA_HOME", home.path().string())
                         .set("ORVANTA_SECRET_STORE", "file")
                         .set("OPENAI_API_KEY", "sk-bench")
                         .set("ORVANTA_OPENAI_BASE_URL", openai.base_url());
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"settings", "set", "transcribe_provider", "openai"},
                                               {"settings", "set", "translate_provider", "none"},
                                               {"folders", "add", folder.path().string()}}) {
        auto with_program = args;
        with_program.insert(with_program.begin(), ORVANTA_CLI);
        if (test::run(with_program, env).status != 0) return state.SkipWithError("the settings were refused");
    }
    const auto sample = staging / "sample.mp4";
    test::make_video(sample, 0.5);

    for (auto _ : state) {
        test::Process watch({ORVANTA_CLI, "watch", "--json"}, env);
        int finished = 0;
        double rss_at_first = 0, rss_at_end = 0;
        for (int sent = 0; sent < videos; sent += batch) {
            // Made aside and moved in whole, as a finished download arrives.
            for (int i = sent; i < sent + batch; ++i) {
                const auto name = "v" + std::to_string(i) + ".mp4";
                fs::copy_file(sample, staging / name);
                fs::rename(staging / name, folder / name);
            }
            while (finished < sent + batch) {
                const auto line = watch.read_line(120s);
                if (!line) return state.SkipWithError(("the watcher stalled: " + watch.errors()).c_str());
                if (nlohmann::json::parse(*line).value("event", "") != "finished") continue;
                if (++finished == measured_first_at) rss_at_first = rss_mib(watch.pid());
            }
        }
        rss_at_end = rss_mib(watch.pid());
        watch.signal(SIGINT);
        (void)watch.finish(30s);
        state.counters["rss_first_mib"] = rss_at_first;
        state.counters["rss_end_mib"] = rss_at_end;
        state.counters["rss_growth_mib"] = rss_at_end - rss_at_first;
    }
}

BENCHMARK(WatchMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace orvanta

BENCHMARK_MAIN();
