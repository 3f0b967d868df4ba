#include "core/work_dir.hpp"

#include "core/digest.hpp"
#include "core/text.hpp"

#include <sys/stat.h>

namespace orvanta::pipeline {

namespace fs = std::filesystem;

namespace {

// JSON text must be UTF-8; a path with invalid bytes is written with U+FFFD in
// their place, so such a manifest never matches and its work starts afresh.
std::string dump(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t millis_since_epoch(const struct timespec& time)
{
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

bool manifest_matches(const Manifest& old, const Manifest& now)
{
    return old.version == 1 && old.size == now.size && old.modified_ms == now.modified_ms &&
           old.video == now.video && old.language == now.language;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Manifest& m)
{
    json = {{"version", m.version},
            {"video", path_text(m.video)},
            {"size", m.size},
            {"modified_ms", m.modified_ms},
            {"language", m.language}};
}

void from_json(const nlohmann::json& json, Manifest& m)
{
    m.version = json.at("version").get<std::uint32_t>();
    m.video = json.at("video").get<std::string>();
    m.size = json.at("size").get<std::uint64_t>();
    m.modified_ms = json.at("modified_ms").get<std::uint64_t>();
    m.language = json.at("language").get<std::string>();
}

void to_json(nlohmann::ordered_json& json, const Transcript& t)
{
    json = {{"transcriber", t.transcriber}, {"cues", t.cues}};
}

void from_json(const nlohmann::json& json, Transcript& t)
{
    t.transcriber = json.at("transcriber").get<std::string>();
    t.cues = json.at("cues").get<std::vector<Cue>>();
}

std::string short_hash(const fs::path& path)
{
    const auto digest = sha256(path_text(path));
    return to_hex(std::span(digest).first(8));
}

fs::path work_dir_for(const Paths& paths, const fs::path& canonical_video)
{
    return paths.jobs_dir() / short_hash(canonical_video);
}

Result<Work> open_work(const Paths& paths, const std::string& language, const fs::path& video, bool replace)
{
    std::error_code error;
    const auto canonical = fs::canonical(video, error);
    if (error) return std::unexpected(Error::media(path_text(video) + " can't be opened"));
    struct stat info
    {
    };
    if (::stat(canonical.c_str(), &info) != 0) return std::unexpected(Error::from_errno());
    const Manifest now{1, canonical, static_cast<std::uint64_t>(info.st_size),
                       millis_since_epoch(info.st_mtim), language};

    Work work{canonical, work_dir_for(paths, canonical)};
    const auto manifest_file = work.dir / "manifest.json";
    if (const auto old = read_json<Manifest>(manifest_file); old && manifest_matches(*old, now)) return work;

    if (!replace && has_subtitle(canonical))
        return std::unexpected(Error::subtitle_exists(subtitle_path_for(canonical)));
    fs::remove_all(work.dir, error);
    fs::create_directories(work.dir, error);
    if (error) return std::unexpected(Error::io(error));
    nlohmann::ordered_json manifest = now;
    if (auto written = write_json(manifest_file, manifest); !written) return std::unexpected(written.error());
    return work;
}

std::optional<nlohmann::json> read_json_value(const fs::path& file)
{
    const auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Result<void> write_json(const fs::path& file, const nlohmann::ordered_json& value)
{
    if (auto error = write_atomic(file, dump(value))) return std::unexpected(Error::io(error));
    return {};
}

void clear_stale_work(const Paths& paths, std::chrono::seconds max_age)
{
    std::error_code error;
    fs::directory_iterator entries(paths.jobs_dir(), error);
    if (error) return;
    const auto now = std::chrono::system_clock::now();
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        // The entry's own time: a symbolic link is judged by itself, not by its target.
        struct stat info
        {
        };
        if (::lstat(entries->path().c_str(), &info) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (modified > now) continue;
        std::error_code ignored;
        if (now - modified > max_age) fs::remove_all(entries->path(), ignored);
    }
}

fs::path subtitle_path_for(const fs::path& video)
{
    return fs::path(video).replace_extension("srt");
}

bool has_subtitle(const fs::path& video)
{
    std::error_code error;
    const auto size = fs::file_size(subtitle_path_for(video), error);
    return !error && size > 0;
}

Result<fs::path> save_subtitle(const Paths& paths, const fs::path& video, std::string_view bytes)
{
    const auto target = subtitle_path_for(video);
    if (!write_atomic(target, bytes)) return target;
    const auto fallback =
        paths.subtitles_dir() / (path_text(video.stem()) + "-" + short_hash(video).substr(0, 8) + ".srt");
    if (auto error = write_atomic(fallback, bytes)) return std::unexpected(Error::io(error));
    return fallback;
}

} // namespace orvanta::pipeline
