#pragma once

// The user's settings file, config.toml. Nothing is cached: every reader
// loads the file anew, so a save is seen by the next job without notice.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

struct TranscribeConfig
{
    std::string provider = "elevenlabs";
    std::string model;    // empty: the service's default model
    std::string base_url; // used only by the "custom" provider
    std::string language = "ja";
    bool original_audio = false;

    bool operator==(const TranscribeConfig&) const = default;
};

struct TranslateConfig
{
    std::string provider = "xai"; // "none" turns translation off
    std::string model;
    std::string base_url;
    std::string target_language = "English";
    std::string fallback; // empty: no second service
    std::optional<std::filesystem::path> prompt_file;
    std::uint64_t concurrency = 8;
    std::string reasoning_effort = "low";

    bool operator==(const TranslateConfig&) const = default;
};

// How cues are laid out: "readable" to the timed-text guides' line and
// timing limits; "classic" groups words as the first releases did, byte for
// byte, for those who rely on that output.
enum class CueLayout
{
    Readable,
    Classic,
};

// The setting's value as the file writes it, and back; nothing for a value
// that names no layout.
std::string_view layout_name(CueLayout layout);
std::optional<CueLayout> layout_named(std::string_view name);

struct OutputConfig
{
    bool keep_original = false;
    CueLayout layout = CueLayout::Readable;
    // The formats every file is written in, by their extensions ("srt",
    // "vtt", "ass"), the first making the main file. Kept as written: a name
    // no release knows is warned of and skipped, and survives a save.
    std::vector<std::string> formats = {"srt"};
    bool language_in_name = false; // "movie.de.srt" rather than "movie.srt"
    bool bilingual = false;        // with a translation, also "movie.en-ja.srt"

    bool operator==(const OutputConfig&) const = default;
};

// Where API keys are kept: "keyring" (the desktop's Secret Service) or
// "file" (credentials.toml). Kept as written: a name no release knows leaves
// keys in no store, rather than in one the user did not choose.
struct KeysConfig
{
    std::string store = "keyring";

    bool operator==(const KeysConfig&) const = default;
};

struct WatchFolder
{
    std::filesystem::path path;
    bool recursive = true;
    bool backfill = false;
    bool jav_only = false;
    std::uint64_t added_at = 0; // seconds since the Unix epoch

    bool operator==(const WatchFolder&) const = default;
};

struct Config
{
    TranscribeConfig transcribe;
    TranslateConfig translate;
    OutputConfig output;
    KeysConfig keys;
    std::vector<WatchFolder> watch;

    // A missing file gives the defaults and is not created. An unreadable
    // file is an I/O error, a malformed one a configuration error naming the
    // file and the problem.
    static Result<Config> load(const Paths& paths);

    // The keys the file holds that no setting reads (a misspelt one, most
    // likely), each as its dotted name: "transcribe.provder", "watch[1].pth",
    // or a table's name for a table of its own. A missing file has none; a
    // file that does not load fails as `load` does.
    static Result<std::vector<std::string>> unknown_keys(const Paths& paths);

    // Saves the values with blanks filled, atomically. A missing file is
    // written whole, every key in a fixed order. An existing one is updated
    // line by line: only values that differ from what the file holds are
    // rewritten, in place, so comments, unknown keys and the user's layout
    // stay; keys the file lacks are added only when they differ from their
    // defaults. Where that cannot be done safely (inline tables, dotted keys,
    // a changed value spanning lines, a file that does not load) the file is
    // written whole after a copy of it is kept beside it, and the result is a
    // note for the user saying where; otherwise it is empty.
    Result<std::optional<std::string>> save(const Paths& paths) const;

    // A blank spoken or target language falls back to its default; nothing
    // else is touched.
    static Config with_blanks_filled(Config config);

    bool operator==(const Config&) const = default;
};

} // namespace orvanta
