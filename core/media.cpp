#include "core/media.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>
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

// Kept from the tools' error output for messages.
constexpr std::size_t ffmpeg_error_chars = 400;

// The fixed parts of every command line.
const std::vector<std::string> ffmpeg_prefix = {"-y",    "-nostdin",  "-nostats", "-loglevel",
                                                "error", "-progress", "pipe:1"};
const std::vector<std::string> reencode_args = {"-ac",  "1",    "-ar",  "48000",
                                                "-b:a", "192k", "-c:a", "libmp3lame"};
const std::vector<std::string> copy_args = {"-sn", "-dn", "-map", "0:a:0", "-c:a", "copy"};
const std::vector<std::string> duration_probe = {
    "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"};
const std::vector<std::string> streams_probe = {
    "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name,bit_rate", "-of", "json"};

void append(std::vector<std::string>& args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
}

// "part-0000.mp3", "part-0001.mp3", ...: zero-padded so that sorting the
// names gives the order of the parts.
std::string part_name(std::uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "part-%04llu.mp3", static_cast<unsigned long long>(index));
    return name;
}

// Runs a tool to its end and collects both of its output streams.
asio::awaitable<Result<Child::Output>> run_to_end(Command cmd)
{
    auto child = cmd.spawn(co_await asio::this_coro::executor);
    if (!child) co_return std::unexpected(child.error());
    co_return co_await child->output();
}

// ffprobe's JSON list of the audio streams in `video`.
asio::awaitable<Result<Child::Output>> list_audio_streams(const Tools& tools, const fs::path& video)
{
    auto cmd = command(tools.ffprobe);
    cmd.args = streams_probe;
    cmd.args.push_back(video.string());
    co_return co_await run_to_end(std::move(cmd));
}

// ffmpeg refuses to write an output without streams, so a video without
// audio fails the run instead of leaving an empty file. Ask ffprobe whether
// that was the cause; any other failure keeps ffmpeg's own message.
asio::awaitable<Error> explain_failed_extraction(const Tools& tools, const fs::path& video, Error error)
{
    if (!error.is<Error::Media>()) co_return error;
    const auto listed = co_await list_audio_streams(tools, video);
    if (listed && media::lists_no_audio(listed->out)) co_return Error::media("This video has no audio track");
    co_return error;
}

// Reads progress lines until ffmpeg closes its standard output.
// Reports every progress line and returns the last time ffmpeg said it had
// written up to: the length of its output.
asio::awaitable<Result<std::optional<double>>> follow_progress(Child& child, std::optional<double> total_secs,
                                                               const Progress& progress)
{
    std::optional<double> written;
    while (true) {
        auto line = co_await child.read_line();
        if (!line) co_return std::unexpected(line.error());
        if (!*line) co_return written;
        if (const auto secs = media::out_time_secs(**line)) written = secs;
        const auto fraction = media::progress_fraction(**line, total_secs);
        if (fraction && progress) progress(*fraction);
    }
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

std::span<const std::string_view> video_extensions()
{
    static constexpr std::array<std::string_view, 12> extensions = {
        "mp4", "mkv", "mov", "avi", "m4v", "ts", "wmv", "flv", "mpg", "webm", "mpeg", "m2ts",
    };
    return extensions;
}

bool is_video(const fs::path& path)
{
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return false;
    const auto extensions = video_extensions();
    return std::ranges::find(extensions, text::ascii_lower(ext)) != extensions.end();
}

Result<Child> Command::spawn(const asio::any_io_executor& executor) const
{
    return Child::spawn(executor, program, args);
}

Command command(const fs::path& program)
{
    return Command{program, {}};
}

asio::awaitable<Result<double>> probe_duration(Tools tools, fs::path file)
{
    auto cmd = command(tools.ffprobe);
    cmd.args = duration_probe;
    cmd.args.push_back(file.string());
    const auto run = co_await run_to_end(std::move(cmd));
    if (!run) co_return std::unexpected(run.error());
    const auto name = path_text(file.filename());
    if (!run->status.success())
        co_return std::unexpected(
            Error::media("Couldn't read " + name + ": " + media::tool_reason(run->err, file)));
    const auto duration = media::read_duration(run->out);
    if (!duration) co_return std::unexpected(Error::media(name + " has no readable duration"));
    co_return *duration;
}

asio::awaitable<Result<std::optional<std::string>>> copyable_audio(Tools tools, fs::path video)
{
    // The exit status says nothing more than the JSON does: unreadable
    // output simply means the track is not copied.
    const auto listed = co_await list_audio_streams(tools, video);
    if (!listed) co_return std::unexpected(listed.error());
    co_return media::copy_extension(listed->out);
}

asio::awaitable<Result<std::optional<double>>> extract_audio(Tools tools, fs::path video, fs::path output,
                                                             bool copy, double duration_secs,
                                                             Progress progress, CancelToken token)
{
    auto temp = output;
    temp.replace_extension(".part" + output.extension().string());
    std::vector<std::string> args = {"-i", video.string(), "-vn"};
    append(args, copy ? copy_args : reencode_args);
    args.push_back(temp.string());

    auto run = co_await run_ffmpeg(tools.ffmpeg, std::move(args), duration_secs, std::move(progress),
                                   std::move(token));
    if (!run)
        co_return std::unexpected(co_await explain_failed_extraction(tools, video, std::move(run.error())));

    const auto size = co_await blocking([&temp] {
        std::error_code ec;
        const auto bytes = fs::file_size(temp, ec);
        return ec ? 0 : bytes;
    });
    if (size == 0) co_return std::unexpected(Error::media("This video has no audio track"));
    const auto renamed = co_await blocking([&temp, &output] {
        std::error_code ec;
        fs::rename(temp, output, ec);
        return ec;
    });
    if (renamed) co_return std::unexpected(Error::io(renamed, output, "save the extracted audio as"));
    co_return *run;
}

asio::awaitable<Result<void>> split_audio(Tools tools, fs::path audio, fs::path parts_dir,
                                          std::uint32_t part_secs, CancelToken token)
{
    const auto created = co_await blocking([&parts_dir] {
        std::error_code ec;
        fs::create_directories(parts_dir, ec);
        return ec;
    });
    if (created) co_return std::unexpected(Error::io(created, parts_dir, "create the folder"));
    const auto total = co_await probe_duration(tools, audio);
    if (!total) co_return std::unexpected(total.error());

    // Parts come from the probed duration: seeking past the end is no error
    // to ffmpeg, it writes a nearly empty file instead.
    const auto count = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(*total / part_secs)));
    for (std::uint64_t i = 0; i < count; ++i) {
        // Seek and length before "-i" apply to the input, so each part is a
        // plain copy of that stretch of the audio.
        std::vector<std::string> args = {"-ss", std::to_string(i * part_secs), "-t",
                                         std::to_string(part_secs)};
        append(args, {"-i", audio.string(), "-c", "copy", (parts_dir / part_name(i)).string()});
        auto run = co_await run_ffmpeg(tools.ffmpeg, std::move(args), std::nullopt, {}, token);
        if (!run) co_return std::unexpected(run.error());
    }
    co_return Result<void>{};
}

asio::awaitable<Result<std::optional<double>>> run_ffmpeg(fs::path ffmpeg, std::vector<std::string> args,
                                                          std::optional<double> total_secs, Progress progress,
                                                          CancelToken token)
{
    auto cmd = command(ffmpeg);
    cmd.args = ffmpeg_prefix;
    append(cmd.args, args);
    // The child drains standard error on its own from the start, so a chatty
    // ffmpeg never stalls on a full pipe while we read its progress.
    auto child = cmd.spawn(co_await asio::this_coro::executor);
    if (!child) co_return std::unexpected(child.error());

    const auto followed = co_await until_cancelled(token, follow_progress(*child, total_secs, progress));
    if (!followed) {
        if (followed.error().is<Error::Cancelled>()) {
            child->kill();
            (void)co_await child->wait();
        }
        co_return followed;
    }
    const auto status = co_await child->wait();
    if (!status) co_return std::unexpected(status.error());
    if (status->success()) co_return *followed;
    const auto err = co_await child->error_output();
    const auto input = std::ranges::find(args, "-i");
    const fs::path file = input != args.end() && input + 1 != args.end() ? *(input + 1) : "";
    co_return std::unexpected(Error::media("ffmpeg could not process " + path_text(file.filename()) + ": " +
                                           media::tool_reason(err, file)));
}

namespace media {

std::string tool_reason(std::string_view error_output, const fs::path& input)
{
    const auto untagged = [](std::string_view line) {
        // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5591822fe8c0] moov atom not found"
        while (line.starts_with('[')) {
            const auto end = line.find("] ");
            if (end == std::string_view::npos || line.substr(0, end).find(" @ ") == std::string_view::npos)
                break;
            line = text::trim(line.substr(end + 2));
        }
        return line;
    };
    const auto text = text::to_valid_utf8(error_output);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (const auto line = untagged(text::trim(std::string_view(text).substr(start, end - start)));
            !line.empty() && std::ranges::find(lines, line) == lines.end())
            lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return "it stopped without saying why";
    auto headline = lines.back();
    if (const auto named = input.string() + ": "; headline.starts_with(named))
        headline.remove_prefix(named.size());
    std::string reason(headline);
    lines.pop_back();
    if (!lines.empty()) {
        reason += " (";
        for (const auto line : lines) reason.append(line).append(line == lines.back() ? ")" : "; ");
    }
    return std::string(text::first_chars(reason, ffmpeg_error_chars));
}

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

std::optional<double> out_time_secs(std::string_view line)
{
    constexpr std::string_view key = "out_time_us=";
    if (!line.starts_with(key)) return std::nullopt;
    const auto micros = read_number(text::trim(line.substr(key.size())));
    if (!micros) return std::nullopt;
    return std::max(*micros, 0.0) / 1'000'000.0;
}

std::optional<double> progress_fraction(std::string_view line, std::optional<double> total_secs)
{
    const auto secs = out_time_secs(line);
    if (!secs || !total_secs || *total_secs <= 0) return std::nullopt;
    return std::clamp(*secs / *total_secs, 0.0, 1.0);
}

} // namespace media

} // namespace orvanta
