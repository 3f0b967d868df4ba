/*
 * Formats job progress and results for the terminal and as JSON event lines. Text for people
 * passes through printable, which turns control characters into spaces and single bad UTF-8 bytes
 * into U+FFFD; display_width and fit_middle measure and shorten it in terminal columns using
 * char_width. live_line joins a middle-shortened file name with the job's detail and a
 * three-segment stage_bar, dropping the bar first when the terminal is narrow. The other line
 * builders append commands that fix a failure, and json_line builds one compact JSON object per
 * event with fixed keys.
 */
#include "render.hpp"

#include "facade/labels.hpp"
#include "facade/text.hpp"
#include "rules/texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanta::cli {

namespace {

using Json = nlohmann::ordered_json;

// Each of the three stage segments is this many cells wide, so a whole bar is 8 × 3 cells plus two
// brackets and two separators: 28 characters.
constexpr std::size_t cells_per_segment = 8;
// The width live_line uses when it is given 0.
constexpr std::size_t default_width = 80;
// The narrowest the file name is squeezed to; when the tail would leave less, the stage bar is
// dropped.
constexpr std::size_t least_name_width = 12;

// One decoded character: its code point, or U+FFFD for a byte that starts
// no valid sequence (which then counts as one byte).
struct Char
{
    char32_t code;
    std::size_t size;
};

// next_char advances end past the character it reads, so end - pos is the byte length to step by.
Char decode(std::string_view text, std::size_t pos)
{
    std::size_t end = pos;
    const auto code = utf8::next_char(text, end);
    return {code.value_or(U'\uFFFD'), end - pos};
}

// Columns a code point takes in a terminal: 0 inside a zero range, 2 inside a wide range,
// otherwise 1; each pair is an inclusive range, so a code point equal to either bound matches.
std::size_t char_width(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> zero[] = {
        {0x0300, 0x036F}, {0x200B, 0x200F}, {0xFE00, 0xFE0F}};
    static constexpr std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    const auto in = [c](const auto& ranges) {
        return std::ranges::any_of(ranges, [c](auto r) { return c >= r.first && c <= r.second; });
    };
    if (in(zero)) return 0;
    return in(wide) ? 2 : 1;
}

std::string dump(const Json& json)
{
    // Compact output, one event per line; the replace handler writes invalid UTF-8 as U+FFFD
    // instead of throwing.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Turns an absent string into JSON null, so the key is still present.
Json or_null(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// Reserves the input size, since each character is copied, replaced by one space, or replaced by
// the three-byte U+FFFD for a single bad byte.
std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = decode(text, pos);
        // C0 controls, DEL and C1 controls each become one space, so a tab or newline in a name
        // cannot break the line layout; a correctly encoded U+FFFD is copied like any other
        // character.
        if (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F))
            out += ' ';
        else if (c.code == U'\uFFFD' && c.size == 1)
            out += "\uFFFD";
        else
            out.append(text.substr(pos, c.size));
        pos += c.size;
    }
    return out;
}

// Lower-case stage names used as the JSON "stage" value; the empty string after the switch is
// reached only for a value outside the four cases.
std::string_view stage_key(JobStage stage)
{
    switch (stage) {
    case JobStage::Extracting:
        return "extracting";
    case JobStage::Transcribing:
        return "transcribing";
    case JobStage::Translating:
        return "translating";
    case JobStage::Saving:
        return "saving";
    }
    return "";
}

// A failed job shows its message, a working one the label for its stage, and any other job "Up
// next".
std::string job_detail(const JobStatus& status)
{
    if (const auto* failed = std::get_if<JobStatus::Failed>(&status.state)) return printable(failed->message);
    const auto* working = std::get_if<JobStatus::Working>(&status.state);
    return working ? labels::working_detail(*working) : "Up next";
}

std::string stage_bar(JobStage stage, std::optional<double> fraction)
{
    const int step = labels::stage_step(stage);
    // The step the job is in is never drawn full, even at 100%: it is done
    // only once the job has moved past it. A stage that measures nothing
    // has nothing of it done yet, except saving, which follows translation
    // within the last step.
    const double at = std::clamp(fraction.value_or(stage == JobStage::Saving ? 1.0 : 0.0), 0.0, 1.0);
    // Filled cells of the current segment: floor of fraction × 8, capped at 7, so 0.5 gives 4 and
    // 1.0 gives 8, capped to 7.
    const auto current =
        std::min(static_cast<std::size_t>(std::floor(at * cells_per_segment)), cells_per_segment - 1);
    std::string bar = "[";
    // Segments before step are full, those after are empty, and the step's own has current cells;
    // step 1 with fraction 0.5 gives [########|####....|........].
    for (int segment = 0; segment < 3; ++segment) {
        if (segment > 0) bar += '|';
        const auto full = segment < step ? cells_per_segment : segment > step ? 0 : current;
        bar.append(full, '#').append(cells_per_segment - full, '.');
    }
    return bar + "]";
}

// Sums char_width over decoded characters, so each bad byte counts as U+FFFD, one column.
std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = decode(text, pos);
        width += char_width(c.code);
        pos += c.size;
    }
    return width;
}

// Keeps the start and end of text with a one-column ellipsis between them, so the result fits in
// width columns.
std::string fit_middle(std::string_view text, std::size_t width)
{
    if (display_width(text) <= width) return std::string(text);
    // Width 0 leaves no room even for the ellipsis.
    if (width == 0) return "";
    // Split the columns left for the text around the ellipsis: the head
    // takes the odd column, since a name's start tells most.
    const std::size_t room = width - 1;
    // Example: width 10 gives room 9 and head_room 5, so a 16-letter ASCII name keeps its first 5
    // and last 4 letters around the ellipsis.
    const std::size_t head_room = room - room / 2;
    std::size_t head_end = 0, used = 0;
    // The head stops before any character that would overflow its room, so a wide character never
    // straddles the limit.
    while (head_end < text.size()) {
        const auto c = decode(text, head_end);
        if (used + char_width(c.code) > head_room) break;
        used += char_width(c.code);
        head_end += c.size;
    }
    // The tail is found from the end: step back over continuation bytes to
    // each character's start.
    std::size_t tail_start = text.size(), tail_used = 0;
    // The tail gets whatever the head left unused, so a head cut short by a wide character gives
    // its spare column to the tail.
    const std::size_t tail_room = room - used;
    while (tail_start > head_end) {
        // The walk back over continuation bytes stops at head_end, so the tail never reaches into
        // the head.
        std::size_t start = tail_start - 1;
        while (start > head_end && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto c = decode(text, start);
        if (start + c.size != tail_start) break; // a broken sequence: stop rather than split it
        if (tail_used + char_width(c.code) > tail_room) break;
        tail_used += char_width(c.code);
        tail_start = start;
    }
    // The ellipsis is one character of width one, which is why room was set to width - 1.
    return std::string(text.substr(0, head_end)) + "…" + std::string(text.substr(tail_start));
}

std::string live_line(const JobInfo& job, std::size_t width)
{
    // A width of 0 is replaced by 80.
    if (width == 0) width = default_width;
    const std::string name = printable(labels::file_name(job.video_path));
    const std::string detail = "  " + job_detail(job.status);
    std::string tail = detail;
    // Only a working job carries a stage bar.
    if (const auto* working = std::get_if<JobStatus::Working>(&job.status.state))
        tail += "  " + stage_bar(working->stage, working->fraction);
    // A narrow terminal loses the bar before the name shrinks too far.
    if (display_width(tail) + least_name_width > width) tail = detail;
    // Still too narrow: the terminal clips the end of the line.
    const auto tail_width = display_width(tail);
    // Example: width 80 with a 30-column tail leaves 50 columns for the name; when the tail leaves
    // less than 12, the name still gets 12.
    const auto name_width = width > tail_width + least_name_width ? width - tail_width : least_name_width;
    return fit_middle(name, name_width) + tail;
}

// Wraps text in single quotes for a shell; each embedded quote closes the string, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string plain_line(const JobInfo& job)
{
    return printable(labels::file_name(job.video_path)) + ": " + job_detail(job.status);
}

// Advice is chosen in a fixed order: several missing keys, one missing key, a setting to fix, an
// existing subtitle when replacing is offered, then kept work; only the first that applies is
// added.
std::string failure_line(const JobInfo& job, const JobStatus::Failed& failure, const Advice& advice)
{
    const auto head = printable(labels::file_name(job.video_path)) + ": ";
    const auto message = printable(failure.message);
    // With more than one key, one key-set command is listed per provider id, and the key_store
    // switch is prefixed once when advice says keys go to a file.
    if (failure.keys_needed.size() > 1) {
        std::vector<std::string> commands;
        for (const auto& id : failure.keys_needed) commands.push_back("orvanta-cli key set " + printable(id));
        const std::string store = advice.keys_to_file ? "orvanta-cli settings set key_store file, then " : "";
        return head + message + " (store the keys with: " + store + rules::listed(commands) + ")";
    }
    if (failure.key_needed)
        return head + message +
               " (store a key with: " + key_set_command(printable(*failure.key_needed), advice.keys_to_file) +
               ")";
    if (failure.setting) return head + message + " (fix with: " + setting_command(*failure.setting) + ")";
    if (failure.already_subtitled && advice.offer_replace)
        return head + message + " (run again with --replace to overwrite it)";
    // The message goes through labels::sentence before the resume note is added as a second
    // sentence.
    if (failure.work_kept)
        return head + labels::sentence(message) + " The next run continues where this one stopped.";
    return head + message;
}

// With keys_to_file the key_store switch is chained with &&, so the key is stored only after the
// switch succeeds.
std::string key_set_command(std::string_view provider, bool keys_to_file)
{
    const auto set = "orvanta-cli key set " + std::string(provider);
    return keys_to_file ? "orvanta-cli settings set key_store file && " + set : set;
}

std::string setting_command(std::string_view field)
{
    // The placeholder follows the field name: MODEL for *_model, PROVIDER for *_provider, URL for
    // custom_url, VALUE otherwise; translate_model gives "orvanta-cli settings set translate_model
    // MODEL".
    const char* value = field.ends_with("_model")      ? "MODEL"
                        : field.ends_with("_provider") ? "PROVIDER"
                        : field == "custom_url"        ? "URL"
                                                       : "VALUE";
    return "orvanta-cli settings set " + std::string(field) + " " + value;
}

// Every file, the main one first; entries of earlier versions list none.
std::string finished_line(const Subtitle& subtitle)
{
    // files[0] is skipped because srt_path already heads the list; with an empty files list only
    // srt_path is written.
    std::vector<std::string> files{printable(subtitle.srt_path)};
    for (std::size_t i = 1; i < subtitle.files.size(); ++i) files.push_back(printable(subtitle.files[i]));
    return "Wrote " + rules::listed(files);
}

std::string notice_line(const Notice& notice)
{
    return printable(notice.message);
}

std::string waiting_line(const JobInfo& job, const Notice& notice)
{
    return printable(labels::file_name(job.video_path)) + ": " + printable(notice.message);
}

std::string stopped_line(const JobInfo& job)
{
    return printable(labels::file_name(job.video_path)) + ": stopped";
}

// Only the path is made printable; the reason is inserted as given.
std::string skipped_line(std::string_view path, std::string_view reason)
{
    return "Skipped " + printable(path) + ": " + std::string(reason);
}

std::string refused_line(std::string_view path, std::string_view reason)
{
    return printable(path) + ": " + std::string(reason);
}

namespace json_line {

// Every job line carries the same ten keys in the same order, as ordered_json keeps insertion
// order; keys that do not apply to the state stay null.
std::string job(const JobInfo& job)
{
    Json line{{"event", "job"},        {"id", job.id},          {"video", job.video_path},
              {"status", nullptr},     {"stage", nullptr},      {"fraction", nullptr},
              {"message", nullptr},    {"key_needed", nullptr}, {"already_subtitled", nullptr},
              {"keys_needed", nullptr}};
    // Chooses fields by the variant's alternative at compile time; the final branch fills the
    // failure fields.
    std::visit(
        [&line](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, JobStatus::Queued>) {
                line["status"] = "queued";
            } else if constexpr (std::is_same_v<State, JobStatus::Working>) {
                line["status"] = "working";
                line["stage"] = stage_key(state.stage);
                // fraction stays null when the stage measures nothing.
                if (state.fraction) line["fraction"] = *state.fraction;
            } else {
                line["status"] = "failed";
                line["message"] = state.message;
                line["key_needed"] = or_null(state.key_needed);
                line["already_subtitled"] = state.already_subtitled;
                line["keys_needed"] = state.keys_needed;
            }
        },
        job.status.state);
    return dump(line);
}

std::string removed(std::uint64_t id)
{
    return dump(Json{{"event", "removed"}, {"id", id}});
}

// files becomes a JSON array holding every entry, while finished_line starts its list from
// srt_path.
std::string finished(const Subtitle& subtitle)
{
    return dump(Json{{"event", "finished"},
                     {"video", subtitle.video_path},
                     {"srt", subtitle.srt_path},
                     {"duration_secs", subtitle.duration_secs},
                     {"id", subtitle.id},
                     {"files", subtitle.files}});
}

// id is null for a notice not tied to a job.
std::string notice(const Notice& notice)
{
    return dump(Json{{"event", "notice"},
                     {"id", notice.job_id ? Json(*notice.job_id) : Json(nullptr)},
                     {"message", notice.message}});
}

// Keys appear in the order written here, since ordered_json keeps it.
std::string waiting(const JobInfo& job, const Waiting& waiting)
{
    return dump(Json{{"event", "waiting"},
                     {"id", job.id},
                     {"video", job.video_path},
                     {"seconds", waiting.seconds},
                     {"reason", waiting.reason}});
}

std::string skipped(std::string_view path, std::string_view reason)
{
    return dump(Json{{"event", "skipped"}, {"path", path}, {"reason", reason}});
}

} // namespace json_line

} // namespace orvanta::cli
