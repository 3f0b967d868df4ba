/*
 * Loads, checks and saves the settings file, and maps cue layouts to and from their names. Loading
 * treats a missing file as the default settings and fills blank languages with their defaults.
 * Saving fills them too, then edits the existing file line by line when it can. Otherwise it
 * rewrites the file whole, only after keeping a copy, and every save goes through an atomic write.
 */
#include "core/config.hpp"

#include "core/config_read.hpp"
#include "core/config_update.hpp"
#include "core/config_write.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace orvanta {

namespace {

constexpr std::pair<CueLayout, std::string_view> layout_names[] = {
    {CueLayout::Readable, "readable"},
    {CueLayout::Classic, "classic"},
};

} // namespace

std::string_view layout_name(CueLayout layout)
{
    return std::ranges::find(layout_names, layout, &std::pair<CueLayout, std::string_view>::first)->second;
}

std::optional<CueLayout> layout_named(std::string_view name)
{
    const auto* found =
        std::ranges::find(layout_names, name, &std::pair<CueLayout, std::string_view>::second);
    // Names match exactly, case included; an unknown one gives none.
    if (found == std::end(layout_names)) return std::nullopt;
    return found->first;
}

Result<Config> Config::load(const Paths& paths)
{
    const auto file = paths.config_file();
    auto text = read_whole_file(file);
    // No file yet means the default settings, not an error.
    if (!text && text.error() == std::errc::no_such_file_or_directory) return Config{};
    if (!text) return std::unexpected(Error::io(text.error(), file, "read"));
    // Text that is not UTF-8 is reported as an I/O error with EILSEQ, naming the file.
    if (!text::is_valid_utf8(*text))
        return std::unexpected(Error::io({EILSEQ, std::generic_category()}, file, "read"));
    auto config = config_file::from_toml(*text);
    if (!config) return std::unexpected(Error::config(path_text(file) + " is not valid: " + config.error()));
    return with_blanks_filled(std::move(*config));
}

Result<std::vector<std::string>> Config::unknown_keys(const Paths& paths)
{
    auto config = load(paths);
    if (!config) return std::unexpected(config.error());
    // Read again: `load` keeps no document. A file changed meanwhile into one
    // that does not read has nothing to report now; the next load says why.
    const auto text = read_whole_file(paths.config_file());
    const auto document = text ? config_file::parse_document(*text) : std::unexpected(std::string());
    if (!document || !config_file::read_config(*document)) return std::vector<std::string>{};
    return config_file::unknown_in(*document);
}

Result<std::optional<std::string>> Config::save(const Paths& paths) const
{
    const auto file = paths.config_file();
    // Blanks are filled before writing too, so an empty language is saved as its default rather
    // than left empty.
    const auto want = with_blanks_filled(*this);
    const auto layout = config_file::layout_of(want);
    if (!layout)
        return std::unexpected(Error::config(path_text(file) + " cannot be written: " + layout.error()));
    const auto old = read_whole_file(file);
    if (!old && old.error() != std::errc::no_such_file_or_directory)
        return std::unexpected(Error::io(old.error(), file, "read"));
    std::string text;
    std::optional<std::string> note;
    if (!old) {
        // No file yet: it is written fresh from the layout, with no note.
        text = config_file::to_toml(*layout);
    } else if (auto update = config_file::updated(*old, *layout, want)) {
        // An update that changes nothing skips the write and returns no note.
        if (*update == *old) return std::nullopt;
        text = std::move(*update);
    } else {
        // A full rewrite loses nothing the user wrote: the old file stays beside.
        const auto kept = set_aside(file, "before", Aside::Copy);
        if (!kept) return std::unexpected(Error::io(kept.error(), file, "keep a copy of"));
        text = config_file::to_toml(*layout);
        note = path_text(file) + " could not be updated line by line and was written anew; " +
               "the previous version is kept as " + path_text(*kept);
    }
    // The note reaches the caller only after the write succeeds; a failed write still leaves the
    // copy set aside in place.
    if (auto error = write_atomic(file, text))
        return std::unexpected(Error::io(error, file, "save the settings to"));
    return note;
}

Config Config::with_blanks_filled(Config config)
{
    // A language of only spaces counts as blank and takes the default.
    if (text::trim(config.transcribe.language).empty())
        config.transcribe.language = TranscribeConfig{}.language;
    if (text::trim(config.translate.target_language).empty())
        config.translate.target_language = TranslateConfig{}.target_language;
    return config;
}

} // namespace orvanta
