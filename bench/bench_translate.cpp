// Translating 2,000 cues through a local chat-completions server that takes
// 200 ms per request, at several concurrency settings, with and without the
// context that goes with each chunk. The figures to watch: the wall time
// against the ideal ceil(chunks / concurrency) x 200 ms (context must not
// make chunks wait for each other), and the bytes sent per chunk.

#include "core/runtime.hpp"
#include "core/translate/chat.hpp"
#include "fakes/fake_server.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

constexpr auto answer_delay = 200ms;

std::atomic<std::size_t> request_bytes = 0;

// Answers a chat request with a translation of every line it carries.
test::Reply translate(const test::ReceivedRequest& request)
{
    request_bytes += request.body.size();
    const auto body = nlohmann::json::parse(request.body);
    const auto cues = nlohmann::json::parse(body.at("messages").at(1).at("content").get<std::string>());
    auto translations = nlohmann::json::array();
    for (const auto& cue : cues.at("cues"))
        translations.push_back(
            {{"index", cue.at("index")}, {"text", "EN " + cue.at("text").get<std::string>()}});
    const nlohmann::json content = {{"translations", translations}};
    const nlohmann::json reply = {
        {"choices", {{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}}}};
    std::this_thread::sleep_for(answer_delay);
    return test::Reply(200, reply.dump());
}

void TranslateCues(benchmark::State& state)
{
    static test::FakeServer server;
    static Runtime runtime;
    server.handle(translate);

    const auto concurrency = static_cast<std::uint64_t>(state.range(0));
    const translate::Guide guide{{}, state.range(1) != 0};
    std::vector<Cue> cues;
    for (std::uint64_t i = 0; i < 2000; ++i)
        cues.push_back({i * 2000, i * 2000 + 1500, "line " + std::to_string(i)});
    const translate::Chat client(
        {"custom", "Custom (OpenAI-compatible)", "", "bench", server.url("/v1"), std::nullopt});
    const auto chunks = translate::chunk(cues).size();
    test::TempDir dir;

    std::chrono::duration<double, std::milli> wall{0};
    request_bytes = 0;
    for (auto _ : state) {
        translate::Checkpoint checkpoint; // fresh, or every chunk would be reused
        const auto start = std::chrono::steady_clock::now();
        auto result = runtime.block_on(translate::translate_cues(client, cues, "prompt", guide, concurrency,
                                                                 checkpoint, dir / "translation.json", {}));
        if (!result) state.SkipWithError(result.error().display().c_str());
        wall += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(result);
    }

    const auto rounds = (chunks + concurrency - 1) / concurrency;
    const double ideal_ms = double(rounds) * double(answer_delay.count());
    state.counters["chunks"] = double(chunks);
    state.counters["ideal_ms"] = ideal_ms;
    state.counters["over_ideal_pct"] = (wall.count() / double(state.iterations()) / ideal_ms - 1) * 100;
    state.counters["bytes_per_chunk"] = double(request_bytes) / double(state.iterations() * chunks);
}

BENCHMARK(TranslateCues)
    ->ArgNames({"concurrency", "context"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvanta

BENCHMARK_MAIN();
