#pragma once

// The subtitle files a job writes beside its video: which ones the settings
// ask for and what they are called, whether a video has subtitles already,
// and writing them so that no file a person keeps is ever lost.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/formats.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::subtitles {

enum class Kind
{
    Main,      // in the target language, or the spoken one without translation
    Original,  // the untranslated copy beside a translation
    Bilingual, // the translation above the original in every cue
};

// One file of a job, named by what follows the video's stem.
struct Target
{
    Kind kind = Kind::Main;
    formats::Format format = formats::Format::Srt;
    std::string suffix; // ".srt", ".de.vtt", ".en-ja.ass"

    bool operator==(const Target&) const = default;
};

// The languages a job's files are named by, as the names show them: the
// ISO 639-1 code when the setting names a known language, else the
// setting's letters and digits in lower case, joined by hyphens.
struct Languages
{
    std::string spoken;
    std::optional<std::string> target; // absent when nothing is translated

    bool operator==(const Languages&) const = default;
};

Languages languages_of(const Config& config);

// What a job writes, main subtitles first: they in every chosen format, then
// the untranslated copy (with `keep_original`) and the bilingual file (with
// `bilingual`), these two only for a translation. A name taken by an earlier
// file of the list (a translation into the spoken language) is left out.
std::vector<Target> plan(const OutputConfig& output, const Languages& languages);

// The name endings that mean a video has subtitles already: its main
// subtitles in any format, with or without the language in the name
// whatever that setting says, so that turning it on or off never has a
// library subtitled and paid for again; and the bilingual file when one is
// planned. The untranslated copy does not count: a video may come with
// subtitles in its own language and still want a translation.
std::vector<std::string> taken_suffixes(const OutputConfig& output, const Languages& languages);

// "<folder>/<stem><suffix>".
std::filesystem::path beside(const std::filesystem::path& video, std::string_view suffix);

// Where a file goes when the video's folder cannot take it:
// "<stem>-<hash8><suffix>" in the data directory's "subtitles" folder, the
// stem cut so the name fits the file system.
std::filesystem::path fallback(const Paths& paths, const std::filesystem::path& video,
                               std::string_view suffix);

// The first non-empty file with one of the endings, beside the video or
// else in the fallback folder; files in `ours` (written by an earlier run of
// the same job) are passed over.
std::optional<std::filesystem::path> existing(const Paths& paths,
                                              const std::filesystem::path& canonical_video,
                                              const std::vector<std::string>& suffixes,
                                              const std::vector<std::filesystem::path>& ours = {});

// Checked before any service is paid: the main file can be written beside
// the video or in the fallback folder. Fails with a message naming both.
Result<void> check_target(const Paths& paths, const std::filesystem::path& video, std::string_view suffix);

struct File
{
    Target target;
    std::string text;
};

struct Saved
{
    std::vector<std::filesystem::path> files; // written now or by the earlier run, in the plan's order
    std::vector<std::string> notes;           // what the user should know: a fallback and why
    std::optional<Error> failure;             // the file that could not be written; the rest were not tried
};

// Writes the files in order, each atomically. Main and bilingual files go
// beside the video, or into the fallback folder when that fails (a
// read-only folder, say); unless `replace` is set, an existing one found at
// this late moment wins: SubtitleExists, and nothing more is written. The
// untranslated copy goes beside the video only, and its failure is a note.
// Files in `done` that are still there were written by an earlier run of
// this job and are kept as they are.
Saved save(const Paths& paths, const std::filesystem::path& video, const std::vector<File>& files,
           bool replace, const std::vector<std::filesystem::path>& done);

} // namespace orvanta::subtitles
