#pragma once

// The user's list of terms: names and words that must be translated the
// same way throughout a film, kept in terms.toml and in a watched folder's
// .orvanta-terms.toml.
//
// A file holds `"Source term" = "Translation"` lines. Those at the top level
// apply to every language pair; those in a table named by the pair's ISO
// 639-1 codes (`[ja-en]`: spoken language, then target) to that pair only.
// For a video the list in force merges, strongest first: the folder files
// from the video's own folder up to the watched folder that holds it, then
// the global file; within one file its pair table before its top level.
// Sources are compared as `contains` finds them, ASCII letters in any case,
// so "Tokyo" in a folder file replaces "tokyo" in the global one.
//
// Nothing about the files ever fails a job: an entry or a file that cannot
// be used is skipped and told as a problem, one line naming the file.

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::terms {

struct Term
{
    std::string source;
    std::string translation;

    bool operator==(const Term&) const = default;
};

// The terms whose source occurs in any of `lines` (ASCII letters in any
// case), ordered by source, so the same lines always send the same terms.
std::vector<Term> occurring(std::span<const Term> terms, std::span<const std::string_view> lines);

// Whether `text` holds `part`, ASCII letters in any case.
bool contains(std::string_view text, std::string_view part);

// The name of a folder's own term file.
inline constexpr std::string_view folder_file_name = ".orvanta-terms.toml";

// Longer terms are refused: each goes with every chunk whose lines hold it,
// and a page of text there would crowd out the lines to translate.
inline constexpr std::size_t longest_term_bytes = 1000;

// A file that was read, and how many terms of the list in force came from
// it (a term a stronger file gives too is counted there).
struct FileRead
{
    std::filesystem::path file;
    std::size_t taken = 0;

    bool operator==(const FileRead&) const = default;
};

struct TermList
{
    std::vector<Term> terms;           // ordered by source
    std::vector<FileRead> files;       // weakest first: the global file, then folders downwards
    std::vector<std::string> problems; // each naming its file

    bool operator==(const TermList&) const = default;
};

// "ja-en" for the settings' spoken and target languages, or nothing when
// either has no code (no pair table then applies).
std::optional<std::string> language_pair(const Config& config);

// The list in force for `video`. Reads the disk: call it off the runtime's
// threads.
TermList in_force(const Paths& paths, const Config& config, const std::filesystem::path& video);

// The list in force where no folder file applies: the global file alone.
TermList in_force(const Paths& paths, const Config& config);

// The term file at the top of each watched folder, where one exists, each
// read on its own: what front ends list and check beside the global file.
std::vector<TermList> watched_folder_lists(const Config& config);

// Creates the global file with a commented example when none is there, and
// says whether it did; an existing file is never written over.
Result<bool> create_global_file(const Paths& paths);

} // namespace orvanta::terms
