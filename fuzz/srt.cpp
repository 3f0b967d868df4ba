// SRT text as users and other programs write it: what is read is written
// back as the same cues, padding never shortens a cue nor runs into the
// next, and the translation chunks cover every cue once, in order.

#include "fuzz/harness.hpp"

#include "core/srt.hpp"
#include "core/translate/translator.hpp"

#include <algorithm>
#include <limits>

namespace orvanta::fuzz {

namespace {

// Pads a copy of the cues three times, with minimums of zero, one second and the largest 64-bit
// value, and compares each padded cue with its original.
void check_padding(const std::vector<Cue>& cues)
{
    for (const std::uint64_t min_ms : {0ULL, 1000ULL, ~0ULL}) {
        auto padded = cues;
        srt::pad_short_cues(padded, min_ms);
        check(padded.size() == cues.size(), "padding keeps every cue");
        for (std::size_t i = 0; i < cues.size(); ++i) {
            check(padded[i].start_ms == cues[i].start_ms && padded[i].text == cues[i].text,
                  "padding changes only ends");
            check(padded[i].end_ms >= cues[i].end_ms, "padding never shortens a cue");
            // An end left unchanged needs no more checks; only a lengthened cue is held to the
            // next start and to the minimum.
            if (padded[i].end_ms == cues[i].end_ms) continue;
            check(i + 1 == cues.size() || padded[i].end_ms <= cues[i + 1].start_ms,
                  "a lengthened cue stops at the next one's start");
            // The bound start plus minimum is clamped so it cannot wrap. With start 5000 and
            // minimum ~0, room is max−5000 and the bound is the largest value; with a minimum of
            // 1000 the bound is 6000.
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - cues[i].start_ms;
            const auto longest = cues[i].start_ms + std::min(min_ms, room);
            check(padded[i].end_ms <= longest, "a cue is lengthened to the minimum at most");
        }
    }
}

void check_chunks(const std::vector<Cue>& cues)
{
    const auto chunks = translate::chunk(cues);
    // next walks through cues. Each chunk must begin exactly where the previous one ended, so
    // every chunk has to point into cues itself.
    const Cue* next = cues.data();
    for (const auto& chunk : chunks) {
        check(!chunk.empty() && chunk.data() == next, "chunks follow each other without gaps or overlaps");
        check(chunk.size() <= 120, "a chunk holds at most 120 cues");
        std::size_t weight = 0;
        // Each cue weighs its text bytes plus 24; for example, 120 cues of 26 bytes weigh exactly
        // 6000 and still fit.
        for (const auto& cue : chunk) weight += cue.text.size() + 24;
        check(weight <= 6000 || chunk.size() == 1, "only a single heavy cue makes a chunk over the weight");
        next += chunk.size();
    }
    check(next == cues.data() + cues.size(), "the chunks cover every cue");
}

} // namespace

void one_input(std::string_view input)
{
    const auto cues = srt::parse(input);
    const auto text = srt::serialize(cues);
    // The raw input is never compared with text, only the cues read from it, so an input written
    // differently from its serialized form still passes.
    check(srt::parse(text) == cues, "serialized cues read back equal");
    check(srt::serialize(srt::parse(text)) == text, "serializing is stable");
    check_padding(cues);
    check_chunks(cues);
}

} // namespace orvanta::fuzz
