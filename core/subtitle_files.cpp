/*
 * Plans the subtitle files a job writes and saves them, each under a name beside the video or a
 * fallback name in the data directory. plan turns the output settings and the languages into
 * targets whose suffixes hold an optional language code and the format name, dropping duplicates.
 * taken_suffixes lists the names that count as an earlier result. beside and fallback compute the
 * two places for a suffix. check_target tests those places before work starts, existing finds
 * earlier output, and save writes each file, keeping those an earlier run in `done` left and
 * stopping at the first failure.
 */
#include "core/subtitle_files.hpp"

#include "core/digest.hpp"
#include "core/language.hpp"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace orvanta::subtitles {

namespace fs = std::filesystem;

namespace {

// The formats taken_suffixes looks for, whatever formats the output settings choose.
constexpr formats::Format every_format[] = {formats::Format::Srt, formats::Format::Vtt, formats::Format::Ass};

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A language as a name shows it: its code, else its letters and digits, so
// a setting such as "Brazilian Portuguese" or "../x" stays one name part.
std::string name_code(std::string_view setting)
{
    // When code_of finds no code, the slug keeps ASCII letters and digits in lower case. Each run
    // of other bytes, non-ASCII ones included, becomes one '-', with none at either end: "../x"
    // gives "x", and a setting with no letters or digits gives "".
    if (const auto code = language::code_of(setting)) return std::string(*code);
    std::string slug;
    for (const char c : setting) {
        if (is_ascii_alnum(c))
            slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        else if (!slug.empty() && !slug.ends_with('-'))
            slug += '-';
    }
    while (slug.ends_with('-')) slug.pop_back();
    return slug;
}

std::string suffix_of(std::string_view code, formats::Format format)
{
    // An empty code leaves only the format, ".<format>"; otherwise the suffix is
    // ".<code>.<format>".
    return (code.empty() ? "" : "." + std::string(code)) + "." + std::string(formats::format_name(format));
}

// "en-ja": the language shown first comes first.
std::string bilingual_code(std::string_view target, std::string_view spoken)
{
    // ("en", "ja") gives "en-ja", ("en", "") gives "en", and an empty target puts "bilingual"
    // first.
    const std::string upper = target.empty() ? "bilingual" : std::string(target);
    return spoken.empty() ? upper : upper + "-" + std::string(spoken);
}

std::string main_code(const OutputConfig& output, const Languages& languages)
{
    // With language_in_name off, the main file carries no code. Otherwise it carries the target
    // language, or the spoken one when nothing is translated.
    return output.language_in_name ? languages.target.value_or(languages.spoken) : std::string();
}

std::size_t name_max(const fs::path& dir)
{
    // pathconf gives the folder's own limit on name bytes. It returns -1 on an error or when there
    // is no limit, and NAME_MAX is used then. An empty parent means the current directory.
    const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

// Valid UTF-8 cut to at most `bytes` bytes without splitting a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t bytes)
{
    // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). Cutting "aé"
    // (61 C3 A9) to 2 bytes finds A9 at index 2 and keeps "a".
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// A folder takes a new file of this name: writable, and the name within the
// file system's limit.
std::optional<std::string> why_not_writable(const fs::path& file)
{
    const auto dir = file.parent_path();
    // The name's byte length is checked first. access then tests write and search permission on
    // the folder, and its failure becomes the reason text.
    if (file.filename().native().size() > name_max(dir)) return std::string("the file name is too long");
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) return Error::from_errno().display();
    return std::nullopt;
}

bool non_empty_file(const fs::path& file)
{
    // Any error, a missing file included, counts as no file. An empty file also counts as none, so
    // an empty leftover never blocks a run.
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return !error && size > 0;
}

bool refused(const std::error_code& error)
{
    // Only file_exists counts as a refusal; every other error is a failed write.
    return error == std::errc::file_exists;
}

struct Written
{
    fs::path path;
    std::optional<std::string> note;
};

// Beside the video, else in the fallback folder. Unless replacing, the
// rename itself refuses a file that appeared since it was looked for.
Result<Written> write_subtitle(const Paths& paths, const fs::path& video, const File& file, bool replace)
{
    const auto target = beside(video, file.target.suffix);
    const auto elsewhere = fallback(paths, video, file.target.suffix);
    // Unless replacing, a non-empty file at either place stops the save, so an earlier result
    // under the fallback name is not repeated beside the video.
    if (!replace)
        for (const auto& found : {target, elsewhere})
            if (non_empty_file(found)) return std::unexpected(Error::subtitle_exists(found));
    const auto existing = replace ? Existing::Replace : Existing::Keep;
    const auto failed = write_atomic(target, file.text, fs::perms(0644), existing);
    if (!failed) return Written{target, std::nullopt};
    // A refusal beside the video means a subtitle is already there, which is no reason to use the
    // fallback. Any other failure tries the fallback name instead.
    if (refused(failed)) return std::unexpected(Error::subtitle_exists(target));
    if (auto error = write_atomic(elsewhere, file.text, fs::perms(0644), existing))
        return std::unexpected(refused(error) ? Error::subtitle_exists(elsewhere)
                                              : Error::io(error, elsewhere, "save the subtitles as"));
    const auto why = Error::io(failed).display();
    // The note tells whether the old file beside the video is still there, since a player would
    // show that one rather than the new one.
    if (non_empty_file(target))
        return Written{elsewhere, "Couldn't replace " + path_text(target) + " (" + why +
                                      "), so the new subtitles were saved as " + path_text(elsewhere) +
                                      "; a player still shows the old " + path_text(target)};
    return Written{elsewhere, "Couldn't write " + path_text(target) + " (" + why +
                                  "), so the subtitles were saved as " + path_text(elsewhere)};
}

// Beside the video only: a copy that cannot be written stops nothing.
Written write_copy(const fs::path& video, const File& file, bool replace)
{
    // Every outcome is a Written, never an error. The path stays empty when nothing was written,
    // and the note tells the user why.
    const auto target = beside(video, file.target.suffix);
    const auto failed =
        write_atomic(target, file.text, fs::perms(0644), replace ? Existing::Replace : Existing::Keep);
    if (refused(failed))
        return {{},
                "Kept the existing " + path_text(target) + "; the untranslated subtitles were not written"};
    if (failed)
        return {{},
                "Couldn't write the untranslated subtitles to " + path_text(target) + " (" +
                    Error::io(failed).display() + ")"};
    return {target, "Also wrote the untranslated subtitles to " + path_text(target)};
}

// Where an earlier run of the job wrote this file, if it is still there.
std::optional<fs::path> written_before(const Paths& paths, const fs::path& video, const Target& target,
                                       const std::vector<fs::path>& done)
{
    // A place counts only if `done` lists it and it is still non-empty, so a file deleted since
    // the earlier run is written again.
    for (const auto& place : {beside(video, target.suffix), fallback(paths, video, target.suffix)})
        if (std::ranges::find(done, place) != done.end() && non_empty_file(place)) return place;
    return std::nullopt;
}

} // namespace

Languages languages_of(const Config& config)
{
    // A provider of "none" leaves no target, so plan adds neither original nor bilingual files.
    Languages languages{name_code(config.transcribe.language), std::nullopt};
    if (config.translate.provider != "none") languages.target = name_code(config.translate.target_language);
    return languages;
}

std::vector<Target> plan(const OutputConfig& output, const Languages& languages)
{
    std::vector<Target> targets;
    // Each kind adds one target per chosen format, skipping a suffix already planned. A target
    // equal to the spoken language gives Original the same suffix as Main, so Original is dropped.
    const auto add = [&](Kind kind, std::string_view code) {
        for (const auto format : formats::chosen(output.formats)) {
            Target target{kind, format, suffix_of(code, format)};
            if (std::ranges::find(targets, target.suffix, &Target::suffix) == targets.end())
                targets.push_back(std::move(target));
        }
    };
    add(Kind::Main, main_code(output, languages));
    if (languages.target) {
        if (output.keep_original) add(Kind::Original, languages.spoken);
        if (output.bilingual) add(Kind::Bilingual, bilingual_code(*languages.target, languages.spoken));
    }
    return targets;
}

std::vector<std::string> taken_suffixes(const OutputConfig& output, const Languages& languages)
{
    // The planned names first: for a video already done, the first lookup
    // is usually the one that finds it.
    std::vector<std::string> suffixes;
    const auto add = [&suffixes](std::string suffix) {
        if (std::ranges::find(suffixes, suffix) == suffixes.end()) suffixes.push_back(std::move(suffix));
    };
    // Original targets are left out, because the untranslated copy is not the job's result. Each
    // format is then added bare and with the target (or spoken) code, whatever formats are chosen,
    // so output made under other settings is found too.
    for (auto& target : plan(output, languages))
        if (target.kind != Kind::Original) add(std::move(target.suffix));
    const auto code = languages.target.value_or(languages.spoken);
    for (const auto format : every_format) {
        add(suffix_of({}, format));
        if (!code.empty()) add(suffix_of(code, format));
    }
    return suffixes;
}

fs::path beside(const fs::path& video, std::string_view suffix)
{
    // The video's extension is replaced by the suffix in the same folder: "/v/film.mkv" with
    // ".en.srt" gives "/v/film.en.srt".
    return video.parent_path() / (video.stem().native() + std::string(suffix));
}

fs::path fallback(const Paths& paths, const fs::path& video, std::string_view suffix)
{
    // The first 4 bytes of the SHA-256 of the full path, in hex, tell apart videos with the same
    // stem in different folders. The stem is cut so that stem plus tail stays within NAME_MAX
    // bytes.
    const auto digest = sha256(path_text(video));
    const auto tail = "-" + to_hex(std::span(digest).first(4)) + std::string(suffix);
    const auto stem = path_text(video.stem());
    // The data directory may not exist yet; its file system's usual limit then.
    return paths.subtitles_dir() / (std::string(cut_to_bytes(stem, NAME_MAX - tail.size())) + tail);
}

std::optional<fs::path> existing(const Paths& paths, const fs::path& canonical_video,
                                 const std::vector<std::string>& suffixes, const std::vector<fs::path>& ours)
{
    // Suffixes are tried in order, each beside the video and then in the fallback folder. Files in
    // `ours` are skipped, so this job's own output is not taken for an earlier result.
    for (const auto& suffix : suffixes)
        for (auto file : {beside(canonical_video, suffix), fallback(paths, canonical_video, suffix)})
            if (std::ranges::find(ours, file) == ours.end() && non_empty_file(file)) return file;
    return std::nullopt;
}

Result<void> check_target(const Paths& paths, const fs::path& video, std::string_view suffix)
{
    const auto target = beside(video, suffix);
    // A writable place beside the video is enough. Otherwise the fallback folder is created, even
    // by this check, and then tested; only when both places fail is there an error, giving both
    // reasons.
    const auto not_beside = why_not_writable(target);
    if (!not_beside) return {};
    const auto elsewhere = fallback(paths, video, suffix);
    std::error_code error;
    fs::create_directories(elsewhere.parent_path(), error);
    const auto not_elsewhere =
        error ? std::optional(Error::io(error).display()) : why_not_writable(elsewhere);
    if (!not_elsewhere) return {};
    return std::unexpected(Error::other("The subtitles can't be saved: not beside the video as " +
                                        path_text(target) + " (" + *not_beside + "), nor as " +
                                        path_text(elsewhere) + " (" + *not_elsewhere + ")"));
}

Saved save(const Paths& paths, const fs::path& video, const std::vector<File>& files, bool replace,
           const std::vector<fs::path>& done)
{
    Saved saved;
    for (const auto& file : files) {
        // A file an earlier run left in place is listed as saved without being rewritten.
        if (auto kept = written_before(paths, video, file.target, done)) {
            saved.files.push_back(std::move(*kept));
            continue;
        }
        auto written = file.target.kind == Kind::Original ? Result<Written>(write_copy(video, file, replace))
                                                          : write_subtitle(paths, video, file, replace);
        // Original copies never fail. Any other failure is recorded and ends the loop, so later
        // files are not written, and the files before it stay listed.
        if (!written) {
            saved.failure = written.error();
            break;
        }
        // An empty path is a copy that was not written; its note still reaches the user.
        if (!written->path.empty()) saved.files.push_back(std::move(written->path));
        if (written->note) saved.notes.push_back(std::move(*written->note));
    }
    return saved;
}

} // namespace orvanta::subtitles
