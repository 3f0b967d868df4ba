// Every call the desktop app makes from its main thread, timed through the
// facade with the keys in a desktop keyring (a private one, never the
// user's), two keys stored and a configuration watching a few folders.
// Target: each call under 5 ms, except saving the settings and setting a
// key, which the app makes only when the user asks. `worst_ms` is the
// longest single call.

#include "bench_main.hpp"
#include "core/secrets.hpp"
#include "facade/core.hpp"

#include "support/keyring.hpp"
#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvanta::test::ScopedEnv;

constexpr const char* key_variables[] = {"ELEVENLABS_API_KEY", "XAI_API_KEY",           "GEMINI_API_KEY",
                                         "OPENAI_API_KEY",     "DEEPSEEK_API_KEY",      "OPENROUTER_API_KEY",
                                         "OLLAMA_API_KEY",     "ORVANTA_CUSTOM_API_KEY"};

// Times each call and keeps the longest, which is what a window notices.
template <class Call>
void measure(benchmark::State& state, const Call& call)
{
    std::chrono::duration<double, std::milli> worst{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(call());
        worst = std::max<std::chrono::duration<double, std::milli>>(worst, Clock::now() - start);
    }
    state.counters["worst_ms"] = worst.count();
}

void register_calls(const std::shared_ptr<orvanta::Core>& core)
{
    const auto add = [](const char* name, auto call) {
        benchmark::RegisterBenchmark(name, [call](benchmark::State& state) {
            measure(state, call);
        })->Unit(benchmark::kMicrosecond);
    };
    add("jobs", [core] { return core->jobs(); });
    add("subtitles", [core] { return core->subtitles(); });
    add("providers", [core] { return core->providers(); });
    add("readiness", [core] { return core->readiness(); });
    add("settings", [core] { return core->settings(); });
    add("watched_folders", [core] { return core->watched_folders(); });
    add("save_settings", [core] {
        auto settings = core->settings().value();
        settings.keep_original = !settings.keep_original;
        if (!core->save_settings(settings)) throw std::runtime_error("the settings could not be saved");
        return settings;
    });
    // A new value each time, so every call really replaces the item.
    add("set_key", [core, n = std::make_shared<int>(0)] {
        if (!core->set_key("openrouter", "sk-or-" + std::to_string(++*n)))
            throw std::runtime_error("the key could not be stored");
        return *n;
    });
}

void body()
{
    // The keyring comes first: libsecret keeps its first bus for the process.
    orvanta::test::PrivateKeyring keyring;
    orvanta::test::TempDir root;
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const char* name : key_variables) scoped.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    scoped.push_back(std::make_unique<ScopedEnv>("ORVANTA_SECRET_STORE", nullptr));
    scoped.push_back(std::make_unique<ScopedEnv>("ORVANTA_HOME", (root / "home").c_str()));

    std::string config = "[transcribe]\nprovider = \"elevenlabs\"\n[translate]\nprovider = \"xai\"\n";
    for (const char* folder : {"Downloads", "Videos", "Series", "Films"}) {
        fs::create_directories(root / folder);
        config += "[[watch]]\npath = \"" + (root / folder).string() + "\"\n";
    }
    orvanta::test::write_file(root / "home/config/config.toml", config);
    const orvanta::Secrets secrets(root / "home/config/credentials.toml", false);
    for (const char* id : {"elevenlabs", "xai"})
        if (!secrets.set(id, std::string("sk-") + id)) throw std::runtime_error("the keyring refused a key");

    const auto core = orvanta::Core::create(std::nullopt, std::make_shared<orvanta::test::QuietListener>());
    if (!core->readiness().ready) throw std::runtime_error(core->readiness().message);
    register_calls(core);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::ClearRegisteredBenchmarks();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int status = orvanta::bench::run_main("bench_facade_calls", body);
    benchmark::Shutdown();
    return status;
}
