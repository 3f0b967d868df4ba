#pragma once

// The subtitle cue every stage hands on, and the SRT text it is saved as.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Times are whole milliseconds from the start of the media. A cue has no
// index: its SRT number is its position in the list, made when writing.
struct Cue
{
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;

    bool operator==(const Cue&) const = default;
};

// JSON form {"start_ms", "end_ms", "text"}, keys in that order when written
// into an ordered_json. Reading requires all three keys with their types; a
// missing key or a wrong type throws a nlohmann::json::exception whose text
// names "struct Cue", so one catch of that type covers it and parse errors.
void to_json(nlohmann::json& json, const Cue& cue);
void to_json(nlohmann::ordered_json& json, const Cue& cue);
void from_json(const nlohmann::json& json, Cue& cue);
void from_json(const nlohmann::ordered_json& json, Cue& cue);

} // namespace orvanta

namespace orvanta::srt {

// Reads the blocks of an SRT text. Blocks without a valid timing line in
// their first two lines are skipped; nothing is reported.
std::vector<Cue> parse(std::string_view text);

// "H:M:S,F" or "H:M:S.F" with any number of digits per field; the fraction
// counts milliseconds as written ("1.5" is 1,005 ms). Absent when malformed
// or when the total does not fit in 64 bits.
std::optional<std::uint64_t> parse_timestamp(std::string_view text);

// The SRT text of the cues, numbered from 1, their text cleaned and escaped
// for players; empty for no cues. The same as formats::write with
// Format::Srt, which writes the other formats too.
std::string serialize(const std::vector<Cue>& cues);

// Lengthens cues shorter than `min_ms`, never past the next cue's start and
// never shortening one. Changes the list in place and returns it.
std::vector<Cue>& pad_short_cues(std::vector<Cue>& cues, std::uint64_t min_ms);

} // namespace orvanta::srt
