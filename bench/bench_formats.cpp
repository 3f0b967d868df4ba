// Writing the subtitle files of one hour of speech (900 two-line cues) in
// every format, as a job with every output setting on writes them: the
// main file, the untranslated copy and the bilingual file, each as SRT,
// WebVTT and ASS, with the translations of the bilingual file put in two
// lines first. Target: under 50 ms for all nine files.

#include "bench_main.hpp"
#include "core/formats.hpp"
#include "core/layout.hpp"

#include <benchmark/benchmark.h>

namespace {

using orvanta::Cue;
namespace formats = orvanta::formats;

constexpr formats::Format every_format[] = {formats::Format::Srt, formats::Format::Vtt, formats::Format::Ass};

std::vector<Cue> hour_of(std::string_view first, std::string_view second)
{
    std::vector<Cue> cues;
    for (std::uint64_t i = 0; i < 900; ++i)
        cues.push_back({i * 4000, i * 4000 + 3500, std::string(first) + "\n" + std::string(second)});
    return cues;
}

void BM_WriteEveryFileOfAnHour(benchmark::State& state)
{
    const auto original =
        hour_of("So I think the thing that people get wrong", "about starting a company is");
    const auto translated =
        hour_of("Ich glaube, was die Leute an der Gründung", "einer Firma falsch verstehen, ist,");
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        const auto above = orvanta::layout::two_lines(translated, "German");
        for (const auto format : every_format)
            bytes += formats::write(format, translated).size() + formats::write(format, original).size() +
                     formats::write_bilingual(format, above, original).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = 9;
    state.counters["MiB_written"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_WriteEveryFileOfAnHour)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
