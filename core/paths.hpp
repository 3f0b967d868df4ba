#pragma once

// Where the core keeps its files, and the one way it writes them.

#include "core/error.hpp"
#include "core/text.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvanta {

struct Paths
{
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path cache;

    // ORVANTA_HOME when set to something, else the XDG base directories. A
    // relative ORVANTA_HOME is an error: the directories would move with the
    // working directory, so two runs would not find each other's files.
    static Result<Paths> system();
    static Paths under(const std::filesystem::path& root);

    std::filesystem::path config_file() const { return config / "config.toml"; }
    std::filesystem::path terms_file() const { return config / "terms.toml"; }
    std::filesystem::path credentials_file() const { return config / "credentials.toml"; }
    std::filesystem::path library_file() const { return data / "library.json"; }
    std::filesystem::path subtitles_dir() const { return data / "subtitles"; }
    std::filesystem::path jobs_dir() const { return cache / "jobs"; }
};

// Writes through a temporary file beside the destination ("<destination>.<pid>.tmp",
// shortened when that name would pass the file system's limit) and a rename,
// so readers see either the old file or the whole new one; a failed write
// leaves no temporary behind. A destination that is a symbolic link stays
// one: the file at the end of the link chain is replaced. The temporary file
// is created afresh with `mode` (less the umask), narrowed to the mode of the
// file it replaces, so content meant to stay private is never readable by
// others, not even for a moment.
// What a write does about a file already at the destination: replace it, or
// keep it (unless it is empty) and fail with EEXIST, decided in the rename
// itself so a file that appears meanwhile is never lost.
enum class Existing
{
    Replace,
    Keep,
};

std::error_code write_atomic(const std::filesystem::path& destination, std::string_view bytes,
                             std::filesystem::perms mode = std::filesystem::perms(0644),
                             Existing existing = Existing::Replace);

// The same for a text made piece by piece, so a long one is never whole in
// memory: `write` hands each piece to `put`, which answers false once
// writing failed, when the rest need not be made.
using PutBytes = std::function<bool(std::string_view)>;
std::error_code write_atomic(const std::filesystem::path& destination,
                             const std::function<void(const PutBytes& put)>& write,
                             std::filesystem::perms mode = std::filesystem::perms(0644),
                             Existing existing = Existing::Replace);

// How a file the core will not write over is kept beside itself.
enum class Aside
{
    Move, // the file gives way to a new one
    Copy, // the file stays and is about to be replaced by a write
};

// Keeps `file` as "<file>.<label>-<local date>-<time>" ("-2", "-3"… within
// the same second), never over another file. Returns the name it now has.
std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& file,
                                                                std::string_view label, Aside how);

// The whole file's bytes, or the operating system's error (a directory in
// the file's place gives EISDIR).
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file);

// A path as UTF-8 text for messages and records. It lives with the text
// helpers so that errors, which sit below this module, can name paths too.
using text::path_text;

} // namespace orvanta
