#include "core/formats.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

namespace orvanta::formats {

namespace {

constexpr std::pair<Format, std::string_view> format_names[] = {
    {Format::Srt, "srt"},
    {Format::Vtt, "vtt"},
    {Format::Ass, "ass"},
};

// What becomes of a character before any format's escaping: the first row
// that holds it decides; a character in no row is kept.
enum class Becomes
{
    LineEnd,
    Space,
    Nothing,
};

struct CharRule
{
    char32_t first;
    char32_t last;
    Becomes becomes;
};

constexpr CharRule char_rules[] = {
    {0x09, 0x09, Becomes::Space},       // tab
    {0x0A, 0x0D, Becomes::LineEnd},     // LF, vertical tab, form feed, CR
    {0x85, 0x85, Becomes::LineEnd},     // next line
    {0x2028, 0x2029, Becomes::LineEnd}, // line and paragraph separators
    {0x00, 0x1F, Becomes::Nothing},     // the other C0 controls, NUL among them
    {0x7F, 0x9F, Becomes::Nothing},     // DEL and the C1 controls
    {0xFEFF, 0xFEFF, Becomes::Nothing}, // byte order mark
};

const CharRule* rule_for(char32_t c)
{
    const auto* rule =
        std::ranges::find_if(char_rules, [c](const CharRule& r) { return r.first <= c && c <= r.last; });
    return rule == std::end(char_rules) ? nullptr : rule;
}

// The lines a player should show. A CR LF pair makes a blank line between
// its ends, dropped with the other blank lines.
std::vector<std::string> visible_lines(std::string_view text)
{
    const std::string valid = text::to_valid_utf8(text);
    std::vector<std::string> lines(1);
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t from = pos;
        const auto* rule = rule_for(*text::next_char(valid, pos));
        if (!rule)
            lines.back().append(valid, from, pos - from);
        else if (rule->becomes == Becomes::Space)
            lines.back() += ' ';
        else if (rule->becomes == Becomes::LineEnd)
            lines.emplace_back();
    }
    std::vector<std::string> shown;
    for (const auto& line : lines)
        if (const auto trimmed = text::trim(line); !trimmed.empty()) shown.emplace_back(trimmed);
    return shown;
}

struct Escape
{
    std::string_view from;
    std::string_view to;
};

// SRT has no escape syntax, so an invisible word joiner breaks up what a
// reader would take for a timing line ("-->"), a tag ("<b>", "<font>"), an
// override ("{\an8}", "{y:i}") or, in players that hand SRT text on to libass
// as ffmpeg's reader does, a line break or hard space ("\N", "\h"). That
// reader passes braces on to libass as they are, so libass still hides what
// stands between a "{" and a "}", though it applies nothing; only "\{" would
// stop it, and every other reader would show the backslash.
constexpr Escape srt_escapes[] = {
    {"-->", "--\u2060>"},
    {"<", "<\u2060"},
    {"{", "{\u2060"},
    {"\\", "\\\u2060"},
};

// WebVTT's own character references; escaping ">" also keeps "-->", which
// would end the cue, out of the text. The rest is for players and converters
// that hand the text on to libass, as ffmpeg's reader does: a backslash gets
// the word joiner as in SRT, and so does a brace, which that reader escapes
// as "\{" for libass; its conversions would otherwise take the "{\" of "\{\"
// for an override block.
constexpr Escape vtt_escapes[] = {
    {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\\", "\\\u2060"}, {"{", "{\u2060"},
};

// libass reads "\N", "\n" and "\h" as breaks and a hard space, and a "{" as
// the start of an override block; "\{" is its literal brace. A "}" only
// closes a block a raw "{" opened, and escaped text holds none, so it stays.
// ffmpeg's own ASS reader (behind its conversions to other formats) knows no
// "\{" and keeps the backslash; no spelling of a brace reads right in both,
// and players render with libass, so libass wins. The word joiner after the
// brace keeps that reader from taking the "{\" of "\{\" for an override.
constexpr Escape ass_escapes[] = {
    {"\\", "\\\u2060"},
    {"{", "\\{\u2060"},
};

std::string escaped(std::string_view line, std::span<const Escape> escapes)
{
    std::string out;
    while (!line.empty()) {
        const auto escape =
            std::ranges::find_if(escapes, [line](const Escape& e) { return line.starts_with(e.from); });
        const bool found = escape != escapes.end();
        out += found ? escape->to : line.substr(0, 1);
        line.remove_prefix(found ? escape->from.size() : 1);
    }
    return out;
}

// A cue as the writers see it: its times and its visible lines, those a
// bilingual file shows below kept apart.
struct Block
{
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    std::vector<std::string> upper;
    std::vector<std::string> lower;
};

// Each cue of `upper` with the lines of the cue of `lower` at its place,
// where there is one.
std::vector<Block> blocks(const std::vector<Cue>& upper, const std::vector<Cue>& lower)
{
    std::vector<Block> out;
    for (std::size_t i = 0; i < upper.size(); ++i)
        out.push_back({upper[i].start_ms, upper[i].end_ms, visible_lines(upper[i].text),
                       i < lower.size() ? visible_lines(lower[i].text) : std::vector<std::string>{}});
    return out;
}

std::string joined(const std::vector<std::string>& lines, std::span<const Escape> escapes,
                   std::string_view separator)
{
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += separator;
        out += escaped(line, escapes);
    }
    return out;
}

void append_padded(std::string& out, std::uint64_t value, std::size_t width)
{
    const auto digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

// "HH:MM:SS" and the milliseconds after `separator`; the hours take as many
// digits as they need.
void append_clock(std::string& out, std::uint64_t ms, char separator)
{
    append_padded(out, ms / 3'600'000, 2);
    out += ':';
    append_padded(out, ms % 3'600'000 / 60'000, 2);
    out += ':';
    append_padded(out, ms % 60'000 / 1'000, 2);
    out += separator;
    append_padded(out, ms % 1'000, 3);
}

// The lines of both parts, one under the other; for SRT and WebVTT, which
// have one style.
std::string cue_text(const Block& block, std::span<const Escape> escapes)
{
    auto lines = block.upper;
    lines.insert(lines.end(), block.lower.begin(), block.lower.end());
    return joined(lines, escapes, "\n");
}

std::string timing_line(const Block& block, char separator)
{
    std::string out;
    append_clock(out, block.start_ms, separator);
    out += " --> ";
    append_clock(out, block.end_ms, separator);
    return out;
}

std::string srt_file(const std::vector<Block>& blocks)
{
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += '\n';
        out += std::to_string(i + 1) + '\n';
        out += timing_line(blocks[i], ',') + '\n';
        out += cue_text(blocks[i], srt_escapes) + '\n';
    }
    return out;
}

// No cue identifiers: the timing line opens each block, so no text can be
// taken for a header or a note.
std::string vtt_file(const std::vector<Block>& blocks)
{
    std::string out = "WEBVTT\n";
    for (const auto& block : blocks) {
        out += '\n';
        out += timing_line(block, '.') + '\n';
        out += cue_text(block, vtt_escapes) + '\n';
    }
    return out;
}

constexpr std::string_view main_style = "Default";
constexpr std::string_view original_style = "Original";

// Sizes are pixels of a 1080p frame, which the renderer scales to the video.
// 16:9 is the shape of most videos, and renderers that follow VSFilter
// stretch the text when the script's shape and the video's differ.
constexpr std::pair<std::string_view, std::string_view> script_info[] = {
    {"ScriptType", "v4.00+"},
    {"PlayResX", "1920"},
    {"PlayResY", "1080"},
    {"WrapStyle", "0"}, // a line wider than the frame still wraps
    {"ScaledBorderAndShadow", "yes"},
};

// Every style field in the order of the Format line, with its value in the
// main style and in the smaller one that shows the original under a
// translation. Arial is the family every renderer knows: fontconfig maps it
// to a metric twin or the default sans on Linux, and ffmpeg, converting to
// SRT, names no face for it.
struct StyleField
{
    std::string_view name;
    std::string_view main;
    std::string_view original;
};

constexpr StyleField style_fields[] = {
    {"Name", main_style, original_style},
    {"Fontname", "Arial", "Arial"},
    {"Fontsize", "64", "48"},
    {"PrimaryColour", "&H00FFFFFF", "&H00E0E0E0"}, // white; the original a little dimmer
    {"SecondaryColour", "&H000000FF", "&H000000FF"},
    {"OutlineColour", "&H00000000", "&H00000000"},
    {"BackColour", "&H80000000", "&H80000000"}, // the shadow: black, half transparent
    {"Bold", "0", "0"},
    {"Italic", "0", "0"},
    {"Underline", "0", "0"},
    {"StrikeOut", "0", "0"},
    {"ScaleX", "100", "100"},
    {"ScaleY", "100", "100"},
    {"Spacing", "0", "0"},
    {"Angle", "0", "0"},
    {"BorderStyle", "1", "1"}, // outline and shadow, no box
    {"Outline", "3", "2.5"},
    {"Shadow", "1.5", "1"},
    {"Alignment", "2", "2"}, // bottom centre
    {"MarginL", "120", "120"},
    {"MarginR", "120", "120"},
    {"MarginV", "60", "60"},
    {"Encoding", "1", "1"},
};

// A line of the styles section: every field's name or its value in one
// style, in order.
std::string style_line(std::string_view prefix, std::string_view StyleField::*field,
                       std::string_view separator)
{
    std::string out(prefix);
    for (const auto& row : style_fields) {
        if (&row != style_fields) out += separator;
        out += row.*field;
    }
    return out + '\n';
}

std::string ass_header(bool bilingual)
{
    std::string out = "[Script Info]\n";
    for (const auto& [key, value] : script_info) out += std::string(key) + ": " + std::string(value) + '\n';
    out += "\n[V4+ Styles]\n";
    out += style_line("Format: ", &StyleField::name, ", ");
    out += style_line("Style: ", &StyleField::main, ",");
    if (bilingual) out += style_line("Style: ", &StyleField::original, ",");
    out += "\n[Events]\n";
    out += "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    return out;
}

// Nearest centisecond, halves up; start and end round alike, so their order
// holds.
std::uint64_t centiseconds(std::uint64_t ms)
{
    return ms / 10 + (ms % 10 >= 5 ? 1 : 0);
}

// "H:MM:SS.cc".
void append_ass_time(std::string& out, std::uint64_t cs)
{
    out += std::to_string(cs / 360'000);
    out += ':';
    append_padded(out, cs % 360'000 / 6'000, 2);
    out += ':';
    append_padded(out, cs % 6'000 / 100, 2);
    out += '.';
    append_padded(out, cs % 100, 2);
}

// One event per cue: the original switches to its own style mid-event, so
// the two parts stay together whatever else is on screen.
std::string ass_text(const Block& block)
{
    std::string text = joined(block.upper, ass_escapes, "\\N");
    if (block.lower.empty()) return text;
    if (!text.empty()) text += "\\N";
    return text + "{\\r" + std::string(original_style) + "}" + joined(block.lower, ass_escapes, "\\N");
}

// A cue lasts at least a centisecond, so one that rounds to nothing, or
// ends before it starts, still shows.
std::string ass_file(const std::vector<Block>& blocks, bool bilingual)
{
    std::string out = ass_header(bilingual);
    for (const auto& block : blocks) {
        const auto start = centiseconds(block.start_ms);
        const auto end = std::max(centiseconds(block.end_ms), start + 1);
        out += "Dialogue: 0,";
        append_ass_time(out, start);
        out += ',';
        append_ass_time(out, end);
        out += "," + std::string(main_style) + ",,0,0,0,,";
        out += ass_text(block) + '\n';
    }
    return out;
}

std::string file_text(Format format, const std::vector<Block>& blocks, bool bilingual)
{
    switch (format) {
    case Format::Srt:
        return srt_file(blocks);
    case Format::Vtt:
        return vtt_file(blocks);
    case Format::Ass:
        return ass_file(blocks, bilingual);
    }
    std::unreachable();
}

} // namespace

std::string_view format_name(Format format)
{
    return std::ranges::find(format_names, format, &std::pair<Format, std::string_view>::first)->second;
}

std::vector<std::string_view> known_names()
{
    std::vector<std::string_view> names;
    for (const auto& [_, name] : format_names) names.push_back(name);
    return names;
}

std::optional<Format> format_named(std::string_view name)
{
    const auto* found = std::ranges::find(format_names, name, &std::pair<Format, std::string_view>::second);
    if (found == std::end(format_names)) return std::nullopt;
    return found->first;
}

std::vector<Format> chosen(const std::vector<std::string>& names)
{
    std::vector<Format> formats;
    for (const auto& name : names)
        if (const auto format = format_named(name);
            format && std::ranges::find(formats, *format) == formats.end())
            formats.push_back(*format);
    if (formats.empty()) formats.push_back(Format::Srt);
    return formats;
}

std::vector<std::string> unknown(const std::vector<std::string>& names)
{
    std::vector<std::string> strangers;
    for (const auto& name : names)
        if (!format_named(name) && std::ranges::find(strangers, name) == strangers.end())
            strangers.push_back(name);
    return strangers;
}

std::string write(Format format, const std::vector<Cue>& cues)
{
    return file_text(format, blocks(cues, {}), false);
}

std::string write_bilingual(Format format, const std::vector<Cue>& upper, const std::vector<Cue>& lower)
{
    return file_text(format, blocks(upper, lower), true);
}

} // namespace orvanta::formats
