/*
 * Checks the subtitle writers in formats against exact expected text, then checks them against
 * real readers. The first tests cover format names, choosing formats from user-given names,
 * single-language and bilingual output for SRT, WebVTT and ASS, and time formatting up to the
 * largest millisecond value. The later tests run the ffmpeg tool: read_back converts a written
 * file to SRT and parses it, visible and converted predict what that conversion should contain,
 * and expect_read_back compares the two. lit_halves renders a file with the subtitles filter onto
 * black frames, showing where libass draws each cue.
 */
#include "core/formats.hpp"
#include "core/srt.hpp"
#include "support/cue_print.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace orvanta {
namespace {

using namespace std::string_view_literals;
using formats::Format;

// Every loop over formats walks this list, so a new format added here is tested by all of them at
// once.
constexpr Format all_formats[] = {Format::Srt, Format::Vtt, Format::Ass};

// upper and lower share their times, so bilingual output pairs them cue by cue; lower serves as
// the second language only in the unequal-length cases.
const std::vector<Cue> upper = {{1'000, 2'500, "Hello"}, {3'000, 4'000, "Two\nlines"}};
const std::vector<Cue> lower = {{1'000, 2'500, "Hallo"}, {3'000, 4'000, "Zwei\nZeilen"}};

// Expected byte for byte, so any change to the ASS writer's header must be mirrored here. Every
// ASS output starts with it.
const std::string ass_start =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1920\n"
    "PlayResY: 1080\n"
    "WrapStyle: 0\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,"
    "100,0,0,1,3,1.5,2,120,120,60,1\n";
// Appears only in bilingual ASS output, between the Default style and the events. Its size 48 and
// colour E0E0E0 are what converted() expects ffmpeg to turn into a font tag.
const std::string original_style = "Style: Original,Arial,48,&H00E0E0E0,&H000000FF,&H00000000,&H80000000,0,0,"
                                   "0,0,100,100,0,0,1,2.5,1,2,120,120,60,1\n";
// Closes the header; an ASS file with no cues is exactly ass_start followed by this.
const std::string ass_events =
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(FormatsNames, ChoosesKnownFormatsAndNamesTheRest)
{
    // Each format's name must map back to the same format.
    for (auto format : all_formats) EXPECT_EQ(formats::format_named(formats::format_name(format)), format);
    EXPECT_EQ(formats::format_name(Format::Vtt), "vtt");

    struct Case
    {
        std::vector<std::string> names;
        std::vector<Format> chosen;
        std::vector<std::string> unknown;
    };
    // Repeated known names collapse to their first occurrence, keeping order ("vtt", "srt", "vtt"
    // gives Vtt then Srt). Matching is exact, so "SRT" and " ass" are unknown. Unknown names are
    // listed once each ("txt" twice gives one "txt"). When no known name remains, including for an
    // empty list, the choice falls back to Srt.
    const Case cases[] = {
        {{"vtt", "srt", "vtt"}, {Format::Vtt, Format::Srt}, {}},
        {{"ass"}, {Format::Ass}, {}},
        {{}, {Format::Srt}, {}},
        {{"SRT", " ass", "txt", "txt", "ass", ""}, {Format::Ass}, {"SRT", " ass", "txt", ""}},
        {{"sub", "idx"}, {Format::Srt}, {"sub", "idx"}},
    };
    // Both calls see the same names, so a name can be ignored from the choice and still be
    // reported as unknown.
    for (const auto& c : cases) {
        EXPECT_EQ(formats::chosen(c.names), c.chosen) << ::testing::PrintToString(c.names);
        EXPECT_EQ(formats::unknown(c.names), c.unknown) << ::testing::PrintToString(c.names);
    }
}

TEST(FormatsWrite, WritesEachFormatsFileExactly)
{
    // SRT numbers cues from 1, writes milliseconds after a comma, and puts a blank line between
    // cues but none after the last.
    EXPECT_EQ(formats::write(Format::Srt, upper), "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
                                                  "2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\n");
    // WebVTT opens with its header and a blank line, and uses a dot before the milliseconds.
    EXPECT_EQ(formats::write(Format::Vtt, upper), "WEBVTT\n\n"
                                                  "00:00:01.000 --> 00:00:02.500\nHello\n\n"
                                                  "00:00:03.000 --> 00:00:04.000\nTwo\nlines\n");
    // ASS writes hours unpadded and centiseconds, and a line break in the text becomes the two
    // characters backslash and N.
    EXPECT_EQ(formats::write(Format::Ass, upper),
              ass_start + ass_events +
                  "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello\n"
                  "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Two\\Nlines\n");

    // With no cues, SRT is empty, WebVTT is only its header line, and ASS is only its header.
    EXPECT_EQ(formats::write(Format::Srt, {}), "");
    EXPECT_EQ(formats::write(Format::Vtt, {}), "WEBVTT\n");
    EXPECT_EQ(formats::write(Format::Ass, {}), ass_start + ass_events);
}

TEST(FormatsWrite, WritesBilingualCuesWithTheUpperTimes)
{
    // These times differ from upper's, so the expected output shows that only the upper list's
    // times are written.
    const std::vector<Cue> later = {{1'200, 2'000, "Hallo"}, {3'300, 3'900, "Zwei\nZeilen"}};
    EXPECT_EQ(formats::write_bilingual(Format::Srt, upper, later),
              "1\n00:00:01,000 --> 00:00:02,500\nHello\nHallo\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\nZwei\nZeilen\n");
    EXPECT_EQ(formats::write_bilingual(Format::Vtt, upper, later),
              "WEBVTT\n\n"
              "00:00:01.000 --> 00:00:02.500\nHello\nHallo\n\n"
              "00:00:03.000 --> 00:00:04.000\nTwo\nlines\nZwei\nZeilen\n");
    // The lower text follows a line break and a {\rOriginal} switch to the Original style, which
    // is added to the header only in bilingual ASS output.
    EXPECT_EQ(
        formats::write_bilingual(Format::Ass, upper, later),
        ass_start + original_style + ass_events +
            "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello\\N{\\rOriginal}Hallo\n"
            "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Two\\Nlines\\N{\\rOriginal}Zwei\\NZeilen\n");

    // Lists of different lengths pair up to the shorter; the rest of the
    // upper list stands alone, the rest of the lower one is left out.
    EXPECT_EQ(formats::write_bilingual(Format::Srt, upper, {lower[0]}),
              "1\n00:00:01,000 --> 00:00:02,500\nHello\nHallo\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\n");
    // With a longer lower list, the extra lower cues are dropped and nothing is written for them.
    EXPECT_EQ(formats::write_bilingual(Format::Srt, {upper[0]}, lower),
              "1\n00:00:01,000 --> 00:00:02,500\nHello\nHallo\n");
    // A side with nothing to show leaves no empty line or stray style switch.
    EXPECT_EQ(formats::write_bilingual(Format::Ass, {{0, 10, ""}, {20, 30, "Hi"}},
                                       {{0, 10, "Hallo"}, {20, 30, ""}}),
              ass_start + original_style + ass_events +
                  "Dialogue: 0,0:00:00.00,0:00:00.01,Default,,0,0,0,,{\\rOriginal}Hallo\n"
                  "Dialogue: 0,0:00:00.02,0:00:00.03,Default,,0,0,0,,Hi\n");
}

TEST(FormatsWrite, WritesAnyTimesInEveryFormat)
{
    // The largest cue time, used to show that formatting and rounding do not overflow.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // srt holds the SRT time line, from which the WebVTT line is derived; ass holds the start and
    // end fields of the Dialogue line.
    struct Case
    {
        const char* name;
        std::uint64_t start_ms;
        std::uint64_t end_ms;
        std::string_view srt;
        std::string_view ass;
    };
    // For example, 3'723'004 ms is 1 h 2 min 3.004 s: SRT keeps 01:02:03,004, while ASS rounds it
    // to 1:02:03.00 and rounds the end 3'723'995 up to 1:02:04.00. When both ends round to the
    // same centisecond (1'006 and 1'009 both give 1.01), or the end comes first, ASS writes the
    // end one centisecond after the start. SRT always keeps the raw times.
    const Case cases[] = {
        {"rounds to the nearest centisecond", 3'723'004, 3'723'995, "01:02:03,004 --> 01:02:03,995",
         "1:02:03.00,1:02:04.00"},
        {"rounds halves up", 1'005, 2'994, "00:00:01,005 --> 00:00:02,994", "0:00:01.01,0:00:02.99"},
        {"would round to nothing", 1'006, 1'009, "00:00:01,006 --> 00:00:01,009", "0:00:01.01,0:00:01.02"},
        {"ends before it starts", 2'000, 1'000, "00:00:02,000 --> 00:00:01,000", "0:00:02.00,0:00:02.01"},
        {"a hundred hours", 360'000'000, 360'000'999, "100:00:00,000 --> 100:00:00,999",
         "100:00:00.00,100:00:01.00"},
        {"the largest", max - 1, max, "5124095576030:25:51,614 --> 5124095576030:25:51,615",
         "5124095576030:25:51.61,5124095576030:25:51.62"},
    };
    for (const auto& c : cases) {
        const std::vector<Cue> cues = {{c.start_ms, c.end_ms, "x"}};
        // Valid because the only comma in each srt string is the one before the milliseconds.
        std::string vtt(c.srt);
        std::ranges::replace(vtt, ',', '.');
        EXPECT_EQ(formats::write(Format::Srt, cues), "1\n" + std::string(c.srt) + "\nx\n") << c.name;
        EXPECT_EQ(formats::write(Format::Vtt, cues), "WEBVTT\n\n" + vtt + "\nx\n") << c.name;
        EXPECT_EQ(formats::write(Format::Ass, cues),
                  ass_start + ass_events + "Dialogue: 0," + std::string(c.ass) + ",Default,,0,0,0,,x\n")
            << c.name;
    }
}

// The cues ffmpeg reads from the file, converted to SRT: what a player built
// on ffmpeg shows.
std::vector<Cue> read_back(Format format, const std::string& file_text)
{
    // The input file takes the format's extension. ffmpeg picks the SRT output writer from the
    // out.srt name.
    const test::TempDir dir;
    const auto in = dir / ("in." + std::string(formats::format_name(format)));
    const auto out = dir / "out.srt";
    test::write_file(in, file_text);
    test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", in.string(), out.string()});
    // The result passes through srt::parse, so the cues are compared the way an SRT-based player
    // would read them.
    return srt::parse(test::read_file(out));
}

// The text as a reader shows it: without the word joiners the writers put in,
// and, from WebVTT and ASS, without the backslash ffmpeg leaves before a
// brace when it converts to SRT (libass needs it; its SRT writer keeps it).
// In the converted text every other backslash is followed by a word joiner.
std::string visible(Format format, std::string_view text)
{
    // Copies the text byte by byte, skipping only the sequences described above.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto rest = text.substr(i);
        // Only the backslash is dropped; the brace after it is copied on the next pass.
        if (format != Format::Srt && (rest.starts_with("\\{") || rest.starts_with("\\}"))) continue;
        if (rest.starts_with("\u2060")) {
            // The word joiner is three bytes in UTF-8, so the index moves two more and the loop's
            // ++i skips the third.
            i += "\u2060"sv.size() - 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Fails early on a cue count mismatch, since comparing cue by cue is meaningless after a cue is
// lost or split.
void expect_read_back(Format format, const std::string& file_text, const std::vector<Cue>& want)
{
    const auto name = formats::format_name(format);
    const auto got = read_back(format, file_text);
    ASSERT_EQ(got.size(), want.size()) << name << ":\n" << file_text;
    // ASS counts centiseconds.
    const std::uint64_t slack = format == Format::Ass ? 5 : 0;
    // For ASS, times may differ by up to 5 ms, half a centisecond; for the other formats they must
    // match exactly.
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(visible(format, got[i].text), want[i].text) << name << " cue " << i;
        // The difference is taken as max minus min because the times are unsigned, and subtracting
        // the larger from the smaller would wrap around.
        EXPECT_LE(std::max(got[i].start_ms, want[i].start_ms) - std::min(got[i].start_ms, want[i].start_ms),
                  slack)
            << name << " cue " << i;
        EXPECT_LE(std::max(got[i].end_ms, want[i].end_ms) - std::min(got[i].end_ms, want[i].end_ms), slack)
            << name << " cue " << i;
    }
}

// The text ffmpeg's conversion to SRT gives for a cue's upper and lower
// lines. From ASS, each style's size and colour become a font tag around
// the lines in that style.
std::string converted(Format format, std::string_view upper, std::string_view lower = {})
{
    // Copies are made because the views are joined with std::string operators below.
    const std::string top(upper);
    const std::string bottom(lower);
    // Without ASS styles, the lower line simply follows the upper one after a newline.
    if (format != Format::Ass) return lower.empty() ? top : top + "\n" + bottom;
    if (lower.empty()) return "<font size=\"64\">" + top + "</font>";
    // The newline that separates the two languages sits inside the first font tag, before its
    // closing tag.
    return "<font size=\"64\">" + top + "\n</font><font size=\"48\" color=\"#e0e0e0\">" + bottom + "</font>";
}

TEST(FormatsReadBack, FfmpegReadsTheCuesOfEveryFormat)
{
    // The cues include odd millisecond times, a two-line cue, one past the first hour, and
    // Japanese text.
    const std::vector<Cue> cues = {{1'234, 2'345, "Hello there"},
                                   {3'003, 4'996, "Two\nlines"},
                                   {3'723'001, 3'725'009, "字幕は\n二行です"}};
    // These times are never expected back: bilingual output uses the upper cue's times.
    const std::vector<Cue> originals = {{0, 1, "Hallo da"}, {0, 1, "Zwei\nZeilen"}, {0, 1, "Subtitles"}};
    // Each format is checked twice, alone and bilingual, against the text its ffmpeg conversion
    // should give.
    for (auto format : all_formats) {
        auto alone = cues;
        auto both = cues;
        for (std::size_t i = 0; i < cues.size(); ++i) {
            alone[i].text = converted(format, cues[i].text);
            both[i].text = converted(format, cues[i].text, originals[i].text);
        }
        expect_read_back(format, formats::write(format, cues), alone);
        expect_read_back(format, formats::write_bilingual(format, cues, originals), both);
    }
}

TEST(FormatsEscaping, ShowsAnyTextAsItIsInEveryFormat)
{
    // Each pair holds a cue's raw text and what a reader should see. Cue-like lines, HTML-,
    // WebVTT- and ASS-style tags, braces, backslashes and entities stay literal. A tab becomes a
    // space. BOM, word joiner, NUL and control bytes are dropped. CR, CRLF and U+2028 become line
    // breaks. Blank lines and edge spaces go. An invalid byte shows as U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a --> b", "a --> b"},
        {"00:00:09,000 --> 00:00:10,000", "00:00:09,000 --> 00:00:10,000"},
        {"7\n00:00:09.000 --> 00:00:10.000\nfake cue", "7\n00:00:09.000 --> 00:00:10.000\nfake cue"},
        {"42", "42"},
        {"<b>bold</b> <i>it</i> <u>u</u>", "<b>bold</b> <i>it</i> <u>u</u>"},
        {"<font color=\"red\">red</font> x<y>z", "<font color=\"red\">red</font> x<y>z"},
        {"<c.yellow>c</c> <00:00:01.000>", "<c.yellow>c</c> <00:00:01.000>"},
        {"{\\an8}top {y:i}tag", "{\\an8}top {y:i}tag"},
        {"{\\i1}it{\\i0}", "{\\i1}it{\\i0}"},
        {"a{b}c x}y{z { }", "a{b}c x}y{z { }"},
        {"\\N \\n \\h", "\\N \\n \\h"},
        {"back\\slash a\\{b\\}c", "back\\slash a\\{b\\}c"},
        {"Tom & Jerry &amp; &lt; &nbsp;", "Tom & Jerry &amp; &lt; &nbsp;"},
        {"NOTE not a note\nWEBVTT", "NOTE not a note\nWEBVTT"},
        {"tab\there", "tab here"},
        {"\uFEFFbom\u2060", "bom"},
        {"nul\0byte\x01"sv, "nulbyte"},
        {"cr\rlf\ncrlf\r\nend", "cr\nlf\ncrlf\nend"},
        {"line\u2028separator", "line\nseparator"},
        {"blank\n\n \t\nlines\n\n", "blank\nlines"},
        {"  spaced  \n  out  ", "spaced\nout"},
        {"one\ntwo\nthree\nfour", "one\ntwo\nthree\nfour"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"日本語 <字幕> {字}", "日本語 <字幕> {字}"},
    };
    // All the cases go into one file, so an escape that leaks into a neighbouring cue also shows
    // up.
    std::vector<Cue> cues;
    for (const auto& [text, want] : cases) {
        // Each cue starts 2 s after the previous one, offset by 17 ms, and lasts 1.5 s, so none
        // overlap; for example, cue 3 runs from 6'017 to 7'517 ms.
        const std::uint64_t start = cues.size() * 2'000 + 17;
        cues.push_back({start, start + 1'500, std::string(text)});
    }
    for (auto format : all_formats) {
        std::vector<Cue> shown = cues;
        // The expected text comes from the want column, since escaped text must read back as the
        // case says, not as it was given.
        for (std::size_t i = 0; i < shown.size(); ++i) shown[i].text = converted(format, cases[i].second);
        expect_read_back(format, formats::write(format, cues), shown);
    }
}

// Where libass, which most players on Linux draw subtitles with, puts each
// cue of the file: on a black 320x180 frame per second, whether anything lit
// in the top and in the bottom half.
std::vector<std::pair<bool, bool>> lit_halves(Format format, const std::string& file_text,
                                              std::size_t seconds)
{
    // Frames are 8-bit gray, one byte per pixel, so each frame is width * height bytes in the
    // tool's output.
    constexpr std::size_t width = 320, height = 180;
    const test::TempDir dir;
    const auto file = dir / ("in." + std::string(formats::format_name(format)));
    test::write_file(file, file_text);
    // Renders one black frame per second for the given number of seconds, burns the file in with
    // the subtitles filter, and writes raw frames to the tool's standard output.
    const auto frames =
        test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=black:s=320x180:r=1:d=" + std::to_string(seconds), "-vf",
                        "subtitles=" + file.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<std::pair<bool, bool>> halves;
    // Steps one whole frame at a time; a trailing partial frame is ignored.
    for (std::size_t at = 0; at + width * height <= frames.size(); at += width * height) {
        // A pixel brighter than 128 counts as drawn text on the black background.
        const auto lit = [&](std::size_t from_row, std::size_t to_row) {
            return std::ranges::any_of(frames.substr(at + from_row * width, (to_row - from_row) * width),
                                       [](char pixel) { return static_cast<unsigned char>(pixel) > 128; });
        };
        // Splits the frame at row 90 into top and bottom halves.
        halves.emplace_back(lit(0, height / 2), lit(height / 2, height));
    }
    return halves;
}

// Text that libass would move or hide if it took it for an override shows
// at the bottom like any other. SRT is left out: it has no escape, and
// ffmpeg's SRT reader hands a brace on to libass as it is.
TEST(FormatsEscaping, LibassDrawsMarkupLikeTextAtTheBottom)
{
    // Each text is an override or brace group that libass would act on if it were not escaped.
    const std::string_view texts[] = {"{\\an8}moved", "{\\pos(10,10)}placed", "{hidden}",
                                      "{\\alpha&HFF&}transparent"};
    std::vector<Cue> cues;
    // Cue i runs from i s to i s plus 0.5 s, so the frame drawn at second i falls inside it.
    for (auto text : texts)
        cues.push_back({cues.size() * 1'000, cues.size() * 1'000 + 500, std::string(text)});
    // Only WebVTT and ASS are rendered, for the reason given above.
    for (auto format : {Format::Vtt, Format::Ass}) {
        const auto halves = lit_halves(format, formats::write(format, cues), cues.size());
        // One frame is expected per cue, because the source lasts as many seconds as there are
        // cues.
        ASSERT_EQ(halves.size(), cues.size()) << formats::format_name(format);
        for (std::size_t i = 0; i < cues.size(); ++i)
            EXPECT_EQ(halves[i], std::pair(false, true)) << formats::format_name(format) << ": " << texts[i];
    }
}

} // namespace
} // namespace orvanta
