/*
 * Holds the plumbing every fuzz harness shares. The fuzzer entry point passes each input to the
 * harness's one_input, and a failed check prints and aborts. A per-process scratch folder is wiped
 * and recreated on each request. Transcript checks write the speech to JSON in that folder and
 * read it back, and Fields consumes input bytes from front to back.
 */
#include "fuzz/harness.hpp"

#include "core/cues.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "core/work_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Always returns 0, since a broken property aborts through fail and does not report through
    // the return value.
    orvanta::fuzz::one_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

namespace orvanta::fuzz {

void fail(std::string_view what)
{
    // %.*s prints exactly the view's bytes, because a string_view need not end in a null.
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

namespace {

// Goes with the process, unless it crashes.
struct Scratch
{
    // The process id in the name keeps parallel fuzzing processes out of each other's folders.
    fs::path path = fs::temp_directory_path() / ("orvanta-fuzz-" + std::to_string(::getpid()));

    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

} // namespace

fs::path fresh_folder()
{
    // Built on the first call and removed at normal exit; an abort skips this destructor and
    // leaves the folder behind.
    static const Scratch scratch;
    // These are the throwing overloads, so a folder that cannot be emptied or made ends the run.
    fs::remove_all(scratch.path);
    fs::create_directories(scratch.path);
    return scratch.path;
}

void write_file(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(out.good(), "the scratch file can be written");
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<nlohmann::json> json_of(std::string_view input)
{
    auto value = nlohmann::json::parse(input, nullptr, false);
    // With exceptions off, parse marks bad input as discarded and does not throw.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void check_transcribed(const Speech& speech, bool ends_after_starts)
{
    for (const auto& cue : speech.cues) {
        check(text::is_valid_utf8(cue.text), "a cue's text is valid UTF-8");
        check(!cue.text.empty() && text::trim(cue.text) == cue.text, "a cue's text is trimmed and not blank");
        // When ends_after_starts is false, reversed times pass.
        check(!ends_after_starts || cue.end_ms >= cue.start_ms, "a cue never ends before it starts");
    }
    const auto file = fresh_folder() / "transcript.json";
    const work_dir::Transcript transcript{"fuzz", speech};
    check(json_file::write(file, nlohmann::ordered_json(transcript)).has_value(),
          "a transcript can be written");
    check(json_file::read<work_dir::Transcript>(file) == transcript, "a transcript reads back the same");
}

std::uint8_t Fields::byte()
{
    // Past the end it gives 0, so every later field reads as zero.
    if (rest_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
}

double Fields::tenths(unsigned max_tenths)
{
    const unsigned high = byte();
    const unsigned low = byte();
    // Two bytes form a 16-bit number folded into 0 to max_tenths. Bytes 0x01 and 0x2C give 300,
    // and with max_tenths 100 that is 300 % 101 = 98, which returns 9.8.
    return static_cast<double>((high << 8 | low) % (max_tenths + 1)) / 10.0;
}

std::string Fields::line()
{
    const auto end = rest_.find('\n');
    std::string value(rest_.substr(0, end));
    // With no break the whole rest is consumed; with one, the break is consumed too but kept out
    // of the value.
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return value;
}

} // namespace orvanta::fuzz
