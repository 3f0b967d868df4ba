// The JSON files a work directory holds, left by an earlier run (perhaps of
// an older version, perhaps cut short): what reads is written back and reads
// the same, and every number read is the number the file holds. The first
// byte chooses the file: manifest, transcript or translation checkpoint.

#include "fuzz/harness.hpp"

#include "core/json_file.hpp"
#include "core/translate/translator.hpp"
#include "core/work_dir.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::fuzz {

namespace {

template <class T>
std::optional<T> read_back(const std::filesystem::path& file, const T& value)
{
    check(json_file::write(file, nlohmann::ordered_json(value)).has_value(), "a work file can be written");
    return json_file::read<T>(file);
}

// The file's own JSON, to compare numbers with.
nlohmann::json original(std::string_view input)
{
    return nlohmann::json::parse(input);
}

void check_manifest(const std::filesystem::path& file, std::string_view input)
{
    const auto manifest = json_file::read<work_dir::Manifest>(file);
    if (!manifest) return;
    const auto json = original(input);
    check(json.at("version") == manifest->version && json.at("size") == manifest->size &&
              json.at("modified_ms") == manifest->modified_ms,
          "a manifest's numbers are those of the file");
    check(read_back(file, *manifest) == manifest, "a manifest reads back the same");
}

void check_transcript(const std::filesystem::path& file, std::string_view input)
{
    const auto transcript = json_file::read<work_dir::Transcript>(file);
    if (!transcript) return;
    const auto json = original(input);
    const auto& cues = json.at("cues");
    for (std::size_t i = 0; i < transcript->speech.cues.size(); ++i) {
        const auto& cue = transcript->speech.cues[i];
        check(cues.at(i).at("start_ms") == cue.start_ms && cues.at(i).at("end_ms") == cue.end_ms,
              "a transcript's times are those of the file");
    }
    for (std::size_t i = 0; i < transcript->speech.words.size(); ++i) {
        const auto& word = transcript->speech.words[i];
        const auto& stored = json.at("words").at(i);
        const bool same_speaker =
            word.speaker ? stored.at("speaker") == *word.speaker : !stored.contains("speaker");
        check(stored.at("start") == word.start && stored.at("end") == word.end && same_speaker,
              "a transcript's word times and speakers are those of the file");
    }
    check(read_back(file, *transcript) == transcript, "a transcript reads back the same");
}

void check_checkpoint(const std::filesystem::path& file)
{
    const auto checkpoint = json_file::read<translate::Checkpoint>(file);
    if (checkpoint) check(read_back(file, *checkpoint) == checkpoint, "a checkpoint reads back the same");
}

} // namespace

void one_input(std::string_view input)
{
    if (input.empty()) return;
    const auto kind = static_cast<unsigned char>(input.front()) % 3;
    input.remove_prefix(1);
    const auto file = fresh_folder() / "work.json";
    write_file(file, input);
    if (kind == 0) check_manifest(file, input);
    if (kind == 1) check_transcript(file, input);
    if (kind == 2) check_checkpoint(file);
}

} // namespace orvanta::fuzz
