// One SRT timestamp: a time that reads is written as a timestamp that reads
// back as the same time.

#include "fuzz/harness.hpp"

#include "core/srt.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    const auto ms = srt::parse_timestamp(input);
    if (!ms) return;
    const auto written = srt::serialize({Cue{*ms, *ms, "x"}});
    const auto cues = srt::parse(written);
    check(cues.size() == 1 && cues[0].start_ms == *ms && cues[0].end_ms == *ms,
          "a timestamp read is written as the same time");
}

} // namespace orvanta::fuzz
