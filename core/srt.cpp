/*
 * Converts cues to and from JSON, and reads SRT text into cues. JSON reading goes through
 * read_cue, which checks each field and throws MalformedCue, a nlohmann exception, on a missing
 * key or a wrong type. SRT parsing first turns CR and CRLF into LF, then splits the text into
 * blocks at blank lines. It keeps each block whose first or second line is a timing line, joining
 * the lines after it as the cue text. Timestamps sum the hours, minutes, seconds and fraction as
 * milliseconds, with overflow checks at each step.
 */
#include "core/srt.hpp"

#include "core/formats.hpp"
#include "core/json_number.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace orvanta {

namespace {

// Derived from the library's own exception so that callers catch malformed
// cues with the same handler as malformed JSON.
class MalformedCue final : public nlohmann::json::exception
{
  public:
    explicit MalformedCue(const std::string& message) : nlohmann::json::exception(0, message.c_str()) {}
};

template <class Json>
void write_cue(Json& json, const Cue& cue)
{
    // Replaces whatever the json held with a fresh object, so it ends with exactly these three
    // keys, in this order when it is an ordered_json.
    json = Json::object();
    json["start_ms"] = cue.start_ms;
    json["end_ms"] = cue.end_ms;
    json["text"] = cue.text;
}

template <class Json>
const Json& member(const Json& json, const std::string& key)
{
    const auto it = json.find(key);
    // Throws rather than returning null, so a missing key is reported like a wrong type, with a
    // message naming the key and "struct Cue".
    if (it == json.end()) throw MalformedCue("missing field `" + key + "` in struct Cue");
    return *it;
}

template <class Json>
[[noreturn]] void invalid_type(const std::string& key, const Json& value, const std::string& expected)
{
    throw MalformedCue("invalid type for field `" + key + "` in struct Cue: expected " + expected +
                       ", found " + value.type_name());
}

template <class Json>
std::uint64_t read_millis(const Json& json, const std::string& key)
{
    const Json& value = member(json, key);
    if (const auto millis = whole_number<std::uint64_t>(value)) return *millis;
    invalid_type(key, value, "an unsigned integer");
}

template <class Json>
void read_cue(const Json& json, Cue& cue)
{
    // The shape is checked before any lookup, so a non-object gives one clear message.
    if (!json.is_object())
        throw MalformedCue(std::string("invalid type for struct Cue: expected an object, found ") +
                           json.type_name());
    // The text field is found and type-checked before the times, so a cue lacking several fields
    // reports text first.
    const Json& text = member(json, "text");
    if (!text.is_string()) invalid_type("text", text, "a string");
    cue.start_ms = read_millis(json, "start_ms");
    cue.end_ms = read_millis(json, "end_ms");
    cue.text = text.template get<std::string>();
}

} // namespace

void to_json(nlohmann::json& json, const Cue& cue)
{
    write_cue(json, cue);
}
void to_json(nlohmann::ordered_json& json, const Cue& cue)
{
    write_cue(json, cue);
}
void from_json(const nlohmann::json& json, Cue& cue)
{
    read_cue(json, cue);
}
void from_json(const nlohmann::ordered_json& json, Cue& cue)
{
    read_cue(json, cue);
}

} // namespace orvanta

namespace orvanta::srt {

namespace {

// There is always at least one part, and n separators give n+1 parts: "1:2:" gives "1", "2" and
// "". When find returns npos, the count `at - from` is huge and substr clamps it to the end.
std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto at = s.find(separator, from);
        parts.push_back(s.substr(from, at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// An optional "+" and one or more ASCII digits that fit in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s)
{
    // from_chars accepts no sign for unsigned types, so one leading '+' is removed here. An empty
    // string, a second sign or trailing text fails the parse or the end check, and a value above
    // 2^64-1 gives result_out_of_range.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::uint64_t> checked_scale(std::uint64_t value, std::uint64_t factor)
{
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(value, factor, &product)) return std::nullopt;
    return product;
}

// A CRLF pair becomes one LF and a lone CR also becomes LF: "a\r\r\nb" becomes "a\n\nb".
std::string normalise_line_ends(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

struct Timing
{
    std::uint64_t start_ms;
    std::uint64_t end_ms;
};

std::optional<Timing> parse_timing_line(std::string_view line)
{
    // Only the first "-->" splits the line. Text after the end time, such as position settings,
    // leaves non-digits in the end time's fraction, so that line does not count as a timing line.
    const auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) return std::nullopt;
    const auto start = parse_timestamp(line.substr(0, arrow));
    const auto end = parse_timestamp(line.substr(arrow + 3));
    if (!start || !end) return std::nullopt;
    return Timing{*start, *end};
}

// The timing line may follow an index line but comes no later, so stray text
// before a block's timing is never mistaken for a cue.
std::optional<Cue> block_to_cue(const std::vector<std::string_view>& block)
{
    // Only block[0] and block[1] are tried, the second for a block that starts with an index. The
    // lines after the timing are joined with LF and trimmed, so a block with a timing line alone
    // gives a cue with empty text.
    for (std::size_t i = 0; i < std::min<std::size_t>(block.size(), 2); ++i) {
        const auto timing = parse_timing_line(block[i]);
        if (!timing) continue;
        std::string body;
        for (std::size_t j = i + 1; j < block.size(); ++j) {
            if (j > i + 1) body += '\n';
            body += block[j];
        }
        return Cue{timing->start_ms, timing->end_ms, std::string(text::trim(body))};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> parse_timestamp(std::string_view text)
{
    const auto s = text::trim(text);
    // The first ',' or '.' separates the clock from the fraction, and the clock needs exactly
    // three ':' fields. "01:02:03,5" gives 1×3,600,000 + 2×60,000 + 3×1,000 + 5 = 3,723,005 ms,
    // while "02:03,000" fails.
    const auto separator = s.find_first_of(",.");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto fields = split(s.substr(0, separator), ':');
    if (fields.size() != 3) return std::nullopt;

    constexpr std::uint64_t unit_ms[] = {3'600'000, 60'000, 1'000};
    // The fraction starts the total. Once any parse, scale or add fails, total is empty, and the
    // loop stops there.
    auto total = parse_unsigned(s.substr(separator + 1));
    for (std::size_t i = 0; i < 3 && total; ++i) {
        const auto value = parse_unsigned(fields[i]);
        const auto scaled = value ? checked_scale(*value, unit_ms[i]) : std::nullopt;
        total = scaled ? checked_add(*total, *scaled) : std::nullopt;
    }
    return total;
}

std::vector<Cue> parse(std::string_view text)
{
    // The blocks are views into `normalised`, which lives until the function returns. block_to_cue
    // copies each cue's text out into a string.
    const std::string normalised = normalise_line_ends(text);
    std::vector<Cue> cues;
    std::vector<std::string_view> block;
    const auto close_block = [&] {
        if (auto cue = block_to_cue(block)) cues.push_back(std::move(*cue));
        block.clear();
    };
    for (const auto line : split(normalised, '\n')) {
        // A whitespace-only line also ends a block, so any number of blank lines may separate
        // blocks. The last close_block handles text with no trailing blank line.
        if (text::trim(line).empty())
            close_block();
        else
            block.push_back(line);
    }
    close_block();
    return cues;
}

std::string serialize(const std::vector<Cue>& cues)
{
    return formats::write(formats::Format::Srt, cues);
}

std::vector<Cue>& pad_short_cues(std::vector<Cue>& cues, std::uint64_t min_ms)
{
    constexpr auto unbounded = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        // target is the start plus min_ms, saturating at the maximum on overflow, and limit is the
        // next cue's start. The outer max keeps a cue whose end already lies past the next start
        // from shrinking. For start 1000, end 1200, min 1000 and a next start of 1800, the end
        // becomes 1800.
        const auto target = checked_add(cue.start_ms, min_ms).value_or(unbounded);
        const auto limit = i + 1 < cues.size() ? cues[i + 1].start_ms : unbounded;
        if (cue.end_ms < target) cue.end_ms = std::max(cue.end_ms, std::min(target, limit));
    }
    return cues;
}

} // namespace orvanta::srt
