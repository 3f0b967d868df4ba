#include "core/media.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// A copied track keeps its bit rate in the audio file we send away; anything
// above this is re-encoded so the upload stays a sensible size.
constexpr std::uint64_t max_copy_bit_rate = 320'000;

std::vector<fs::path> search_dirs(const std::optional<fs::path>& resource_dir)
{
    std::vector<fs::path> dirs;
    if (resource_dir) dirs.push_back(*resource_dir);
    if (const char* extra = std::getenv("ORVANTA_FFMPEG_DIR"); extra && *extra) dirs.emplace_back(extra);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            // An empty entry means the current directory, as for the shell.
            dirs.emplace_back(entry.empty() ? std::string_view(".") : entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    dirs.emplace_back("/opt/homebrew/bin");
    dirs.emplace_back("/usr/local/bin");
    return dirs;
}

std::optional<double> read_number(std::string_view text)
{
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// "bit_rate" is a decimal string; a number too large for 64 bits is still
// over the limit, while any other text says nothing about the rate.
bool bit_rate_too_high(const nlohmann::json& stream)
{
    const auto it = stream.find("bit_rate");
    if (it == stream.end() || !it->is_string()) return false;
    const auto& text = it->get_ref<const std::string&>();
    std::uint64_t rate = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, rate);
    if (ec == std::errc::result_out_of_range) return true;
    return ec == std::errc() && ptr == end && rate > max_copy_bit_rate;
}

std::optional<nlohmann::json> audio_streams(std::string_view json_text)
{
    auto value = nlohmann::json::parse(json_text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("streams");
    if (it == value.end() || !it->is_array()) return std::nullopt;
    return std::move(*it);
}

} // namespace

std::optional<fs::path> find(std::string_view tool, const std::optional<fs::path>& resource_dir)
{
    for (const auto& dir : search_dirs(resource_dir)) {
        auto candidate = dir / tool;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Result<Tools> Tools::locate(const std::optional<fs::path>& resource_dir)
{
    auto ffmpeg = find("ffmpeg", resource_dir);
    if (!ffmpeg) return std::unexpected(Error::tool_missing("ffmpeg"));
    auto ffprobe = find("ffprobe", resource_dir);
    if (!ffprobe) return std::unexpected(Error::tool_missing("ffprobe"));
    return Tools{std::move(*ffmpeg), std::move(*ffprobe)};
}

bool is_video(const fs::path& path)
{
    static constexpr std::array<std::string_view, 12> extensions = {
        "mp4", "mkv", "mov", "avi", "m4v", "ts", "wmv", "flv", "mpg", "webm", "mpeg", "m2ts",
    };
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return false;
    return std::ranges::find(extensions, text::ascii_lower(ext)) != extensions.end();
}

std::string tail(std::string_view text, std::size_t n)
{
    const auto trimmed = text::trim(text);
    const auto count = text::char_count(trimmed);
    std::size_t skip = count - std::min(n, count);
    std::size_t pos = 0;
    while (skip-- > 0) text::next_char(trimmed, pos);
    return std::string(trimmed.substr(pos));
}

namespace media {

std::optional<double> read_duration(std::string_view output)
{
    const auto number = read_number(text::trim(text::to_valid_utf8(output)));
    if (!number || *number <= 0) return std::nullopt;
    return number;
}

std::optional<std::string> copy_extension(std::string_view json_text)
{
    const auto streams = audio_streams(json_text);
    // No audio track, or several: there is no single track to copy.
    if (!streams || streams->size() != 1) return std::nullopt;
    const auto& stream = streams->front();
    if (!stream.is_object() || bit_rate_too_high(stream)) return std::nullopt;
    const auto codec = stream.find("codec_name");
    if (codec == stream.end() || !codec->is_string()) return std::nullopt;
    const auto& name = codec->get_ref<const std::string&>();
    if (name == "aac") return "m4a";
    if (name == "mp3") return "mp3";
    if (name == "vorbis" || name == "opus") return "ogg";
    return std::nullopt;
}

bool lists_no_audio(std::string_view json_text)
{
    const auto streams = audio_streams(json_text);
    return streams && streams->empty();
}

std::optional<double> progress_fraction(std::string_view line, std::optional<double> total_secs)
{
    constexpr std::string_view key = "out_time_us=";
    if (!line.starts_with(key) || !total_secs || *total_secs <= 0) return std::nullopt;
    const auto micros = read_number(text::trim(line.substr(key.size())));
    if (!micros) return std::nullopt;
    return std::clamp(*micros / 1'000'000.0 / *total_secs, 0.0, 1.0);
}

} // namespace media

} // namespace orvanta
