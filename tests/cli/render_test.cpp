/*
 * Checks the CLI's text and JSON rendering of jobs, cache folders, the subtitle library and
 * preferences, without running any job. Small helpers build JobStatus values (queued; working at a
 * stage with an optional fraction; failed with an optional key, existing-file flag and setting)
 * and wrap them in a JobInfo. Each test feeds these to one render function and compares the result
 * with an exact expected string. The listing tests set TZ to UTC and call tzset first, so
 * timestamps print the same on every machine. The preference test runs set_preference against a
 * two-entry provider catalogue.
 */
#include "cli/listing.hpp"
#include "cli/preferences.hpp"
#include "cli/render.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>

namespace orvanta::cli {
namespace {

using Json = nlohmann::json;

// Builds a Working status. An empty fraction means a stage that reports no progress, which the bar
// and the detail text treat differently from 0%.
JobStatus working(JobStage stage, std::optional<double> fraction = std::nullopt)
{
    return {JobStatus::Working{stage, fraction}};
}

JobStatus failed(std::string message, std::optional<std::string> key = std::nullopt, bool exists = false,
                 std::optional<std::string> setting = std::nullopt)
{
    // The two trailing booleans stay false, so only the message, key, existing-file flag and
    // setting vary between cases.
    return {JobStatus::Failed{std::move(message), std::move(key), exists, std::move(setting), false, false}};
}

// The default id 7 serves tests that ignore the id; the JSON tests pass 3 and expect it back.
JobInfo job(std::string path, JobStatus status, std::uint64_t id = 7)
{
    JobInfo info;
    info.id = id;
    info.video_path = std::move(path);
    info.status = std::move(status);
    return info;
}

TEST(JobText, ReadsLikeTheAppsRows)
{
    // Each pair maps a status to its detail text. Percentages round down: 0.999 gives 99%, not
    // 100%, and 1.7 is clamped to 100%. Saving shows no percent even at 0.5, and stages without a
    // fraction end in an ellipsis. A multi-line failure message is joined with spaces.
    const std::pair<JobStatus, std::string> cases[] = {
        {{JobStatus::Queued{}}, "Up next"},
        {working(JobStage::Extracting), "Extracting audio…"},
        {working(JobStage::Transcribing, 0.999), "Transcribing · 99%"},
        {working(JobStage::Translating, 0.0), "Translating · 0%"},
        {working(JobStage::Translating, 1.0), "Translating · 100%"},
        {working(JobStage::Saving, 0.5), "Saving…"},
        {working(JobStage::Transcribing, 1.7), "Transcribing · 100%"},
        {failed("line one\nline two"), "line one line two"},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(job_detail(status), want);
}

// A step shows done only once the job has moved past it: neither a stage
// that measures nothing nor one at 100% fills its own segment.
TEST(JobText, BarFillsThePastStagesAndTheCurrentOneByItsFraction)
{
    // Three segments of eight cells each stand for extracting, transcribing and translating;
    // Saving has no segment and draws as translating at 100%. The expected fills match
    // floor(fraction × 8) capped at 7: 0.5 gives 4, 0.25 gives 2, 0.999 gives 7 and 1.0 also gives
    // 7. So a segment's last cell fills only when the next stage begins.
    const std::tuple<JobStage, std::optional<double>, std::string> cases[] = {
        {JobStage::Extracting, std::nullopt, "[........|........|........]"},
        {JobStage::Extracting, 0.5, "[####....|........|........]"},
        {JobStage::Extracting, 1.0, "[#######.|........|........]"},
        {JobStage::Transcribing, std::nullopt, "[########|........|........]"},
        {JobStage::Transcribing, 0.999, "[########|#######.|........]"},
        {JobStage::Translating, 0.25, "[########|########|##......]"},
        {JobStage::Translating, 1.0, "[########|########|#######.]"},
        {JobStage::Saving, std::nullopt, "[########|########|#######.]"},
    };
    for (const auto& [stage, fraction, want] : cases) EXPECT_EQ(stage_bar(stage, fraction), want);
}

TEST(JobText, CutsNamesInTheMiddleByTerminalColumns)
{
    // A name that already fits comes back whole.
    EXPECT_EQ(fit_middle("abcdefghij", 10), "abcdefghij");
    // With 5 columns the ellipsis takes one and leaves 4, split 2 and 2. With 6 the extra column
    // goes to the front, giving 3 and 2.
    EXPECT_EQ(fit_middle("abcdefghij", 5), "ab…ij");
    EXPECT_EQ(fit_middle("abcdefghij", 6), "abc…ij");
    // Each of the three CJK characters takes two columns, so 6 plus the four of ".mp4" gives 10.
    EXPECT_EQ(display_width("日本語.mp4"), 10u);
    // Wide characters are never split, and the result never exceeds the width.
    const std::string wide = "動画ファイルの名前.mkv";
    // Every width from 1 up to one short of the full width forces a cut, including widths too
    // narrow to hold a wide character beside the ellipsis.
    for (std::size_t width = 1; width < display_width(wide); ++width) {
        const auto cut = fit_middle(wide, width);
        EXPECT_LE(display_width(cut), width) << cut;
        EXPECT_TRUE(cut.find("…") != std::string::npos) << cut;
        // nlohmann::json throws on invalid UTF-8 when dumping, so a cut through a multi-byte
        // character would fail here.
        EXPECT_NE(Json(cut).dump(), "") << "valid UTF-8";
    }
}

TEST(JobText, LiveLineFitsTheTerminal)
{
    // A 200-character name makes the line far wider than 80 columns, so the name has to be
    // shortened.
    const auto long_name = "/videos/" + std::string(200, 'x') + ".mp4";
    const auto line = live_line(job(long_name, working(JobStage::Transcribing, 0.42)), 80);
    EXPECT_EQ(display_width(line), 80u);
    // The status and bar keep their full text at the end; only the name gives up columns.
    EXPECT_TRUE(line.ends_with("Transcribing · 42%  [########|###.....|........]")) << line;
    EXPECT_TRUE(line.starts_with("xxx")) << "the directory is not shown";

    // At 40 columns the bar is left out, and the line still stays within the width.
    const auto narrow = live_line(job(long_name, working(JobStage::Transcribing, 0.42)), 40);
    EXPECT_EQ(narrow.find('['), std::string::npos) << "a narrow terminal drops the bar: " << narrow;
    EXPECT_LE(display_width(narrow), 40u);

    // A short line is not padded to the width: it is the base name, two spaces, then the detail.
    EXPECT_EQ(live_line(job("/v/clip.mp4", {JobStatus::Queued{}}), 80), "clip.mp4  Up next");
}

TEST(JobText, FailureLinesNameTheFix)
{
    const auto clip = "/v/clip.mp4";
    // The second argument names the provider whose key is missing, and the hint quotes the command
    // that stores it.
    const auto missing = failed("elevenlabs needs an API key", "elevenlabs");
    const auto exists = failed("subtitles already exist at /v/clip.srt", std::nullopt, true);
    const auto& missing_failure = std::get<JobStatus::Failed>(missing.state);
    const auto& exists_failure = std::get<JobStatus::Failed>(exists.state);
    EXPECT_EQ(failure_line(job(clip, missing), missing_failure, {.offer_replace = true}),
              "clip.mp4: elevenlabs needs an API key (store a key with: orvanta-cli key set elevenlabs)");
    // A keys_needed list with two entries switches the hint to the plural and joins one command
    // per key with "and".
    auto both = failed("Needs API keys for ElevenLabs and xAI", "elevenlabs");
    auto& both_failure = std::get<JobStatus::Failed>(both.state);
    both_failure.keys_needed = {"elevenlabs", "xai"};
    EXPECT_EQ(failure_line(job(clip, both), both_failure, {.offer_replace = true}),
              "clip.mp4: Needs API keys for ElevenLabs and xAI (store the keys with: orvanta-cli key set "
              "elevenlabs and orvanta-cli key set xai)");
    // The --replace hint appears only when offer_replace is set; the next check passes default
    // options and gets the bare message.
    EXPECT_EQ(failure_line(job(clip, exists), exists_failure, {.offer_replace = true}),
              "clip.mp4: subtitles already exist at /v/clip.srt (run again with --replace to overwrite it)");
    EXPECT_EQ(failure_line(job(clip, exists), exists_failure, {}),
              "clip.mp4: subtitles already exist at /v/clip.srt");

    // Each setting gets a placeholder for its value (MODEL, URL, PROVIDER). The message is cut
    // from the expected text before " (fix", so each case checks only the appended hint.
    const std::pair<std::string, std::string> settings[] = {
        {"translate_model",
         "Choose a model for OpenRouter (fix with: orvanta-cli settings set translate_model MODEL)"},
        {"custom_url", "Enter the server address for the custom provider (fix with: orvanta-cli settings set "
                       "custom_url URL)"},
        {"fallback_provider", "x (fix with: orvanta-cli settings set fallback_provider PROVIDER)"},
    };
    for (const auto& [field, want] : settings) {
        const auto message = want.substr(0, want.find(" (fix"));
        const auto status = failed(message, std::nullopt, false, field);
        EXPECT_EQ(failure_line(job(clip, status), std::get<JobStatus::Failed>(status.state),
                               {.offer_replace = true}),
                  "clip.mp4: " + want);
    }
}

TEST(JsonLines, CarryEveryFieldWithNullForWhatIsAbsent)
{
    // Every job line carries the same ten keys, with absent parts as null rather than left out.
    // Parsing both sides compares the objects without regard to key order.
    EXPECT_EQ(Json::parse(json_line::job(job("/v/a.mp4", {JobStatus::Queued{}}, 3))),
              Json::parse(R"({"event":"job","id":3,"video":"/v/a.mp4","status":"queued","stage":null,
                              "fraction":null,"message":null,"key_needed":null,"already_subtitled":null,
                              "keys_needed":null})"));
    EXPECT_EQ(Json::parse(json_line::job(job("/v/a.mp4", working(JobStage::Translating, 0.5), 3))),
              Json::parse(R"({"event":"job","id":3,"video":"/v/a.mp4","status":"working",
                              "stage":"translating","fraction":0.5,"message":null,"key_needed":null,
                              "already_subtitled":null,"keys_needed":null})"));
    // A failure fills already_subtitled with false and keys_needed with an empty array; in queued
    // and working lines both are null.
    EXPECT_EQ(Json::parse(json_line::job(job("/v/a.mp4", failed("no key", "xai"), 3))),
              Json::parse(R"({"event":"job","id":3,"video":"/v/a.mp4","status":"failed","stage":null,
                              "fraction":null,"message":"no key","key_needed":"xai",
                              "already_subtitled":false,"keys_needed":[]})"));
    EXPECT_EQ(json_line::removed(3), R"({"event":"removed","id":3})");
    // This is an exact string compare, so key order and number format are fixed: duration 61.5
    // comes before id, and the timestamp 1'700'000'000 does not appear in the line.
    EXPECT_EQ(
        json_line::finished({"18c0", "/v/a.mp4", "/v/a.srt", {"/v/a.srt", "/v/a.vtt"}, 1'700'000'000, 61.5}),
        R"({"event":"finished","video":"/v/a.mp4","srt":"/v/a.srt","duration_secs":61.5,"id":"18c0",)"
        R"("files":["/v/a.srt","/v/a.vtt"]})");
    EXPECT_EQ(
        json_line::waiting(job("/v/a.mp4", working(JobStage::Transcribing), 3),
                           {0.5, "the service's rate limit (429)"}),
        R"x({"event":"waiting","id":3,"video":"/v/a.mp4","seconds":0.5,"reason":"the service's rate limit (429)"})x");
    // A name from the command line may hold any bytes; the line stays JSON.
    EXPECT_EQ(Json::parse(json_line::skipped("bad\xff.txt", "not a video"))["path"], "bad\xEF\xBF\xBD.txt");
}

TEST(JobText, PrintableTextHasNoControlCharacters)
{
    // Each control character becomes one space: ESC, newline, carriage return, tab, the C1 CSI
    // U+009B and DEL. Printable characters, accented and CJK ones included, pass through
    // unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain é語", "plain é語"},
        {"red\x1b[31m", "red [31m"},
        {"two\nlines\r\t", "two lines  "},
        {"csi\xc2\x9b"
         "2J del\x7f",
         "csi 2J del "},
        {"bad\xff byte", "bad\uFFFD byte"},
        // Forms a decoder must refuse: an overlong NUL, a surrogate half.
        {"nul\xc0\x80", "nul\uFFFD\uFFFD"},
        {"half\xed\xa0\x80", "half\uFFFD\uFFFD\uFFFD"},
    };
    // Invalid sequences give one U+FFFD per bad byte: the overlong two-byte NUL gives two, and the
    // three-byte surrogate half gives three.
    for (const auto& [text, want] : cases) EXPECT_EQ(printable(text), want) << text;
}

TEST(JobText, AFinishedJobNamesEveryFileItWrote)
{
    // Builds a Subtitle entry whose srt path is fixed at /v/a.en.srt and whose file list varies by
    // case.
    const auto finished = [](std::vector<std::string> files) {
        return finished_line({"1", "/v/a.mp4", "/v/a.en.srt", std::move(files), 0, 1});
    };
    // An entry with no file list falls back to its srt path.
    EXPECT_EQ(finished({}), "Wrote /v/a.en.srt") << "an entry of an earlier version";
    EXPECT_EQ(finished({"/v/a.en.srt"}), "Wrote /v/a.en.srt");
    // Three or more files are joined with commas and a final "and". A newline inside a name prints
    // as a space.
    EXPECT_EQ(finished({"/v/a.en.srt", "/v/a.en.vtt", "/v/a.ja\n.srt"}),
              "Wrote /v/a.en.srt, /v/a.en.vtt and /v/a.ja .srt");
}

TEST(Listing, CachedWorkReadsPlainly)
{
    // Pins the local time zone so the LAST USED column is predictable; tzset makes the C library
    // read TZ again.
    test::ScopedEnv utc("TZ", "UTC");
    ::tzset();
    // Sizes are decimal: 86'400'000 bytes prints as 86.4 MB and 1'500 as 1.5 kB. The second entry
    // has no video, so its folder path fills the VIDEO column. The total of 86'401'500 bytes still
    // rounds to 86.4 MB.
    const std::vector<WorkFolder> kept = {
        {"/c/jobs/1", "/v/a.mp4", 86'400'000, 1'700'000'000, WorkFolder::State::Resumable},
        {"/c/jobs/2", "", 1'500, 1'700'000'060, WorkFolder::State::Unknown},
    };
    EXPECT_EQ(cache_table(kept), "LAST USED         SIZE     STATE      VIDEO\n"
                                 "2023-11-14 22:13  86.4 MB  resumable  /v/a.mp4\n"
                                 "2023-11-14 22:14  1.5 kB   unknown    /c/jobs/2\n"
                                 "Total: 86.4 MB\n");
}

TEST(Listing, TablesAlignColumnsAndListTheLibraryNewestFirst)
{
    test::ScopedEnv utc("TZ", "UTC");
    ::tzset();
    // A length of 3725 s prints as 1h 2m, with the seconds dropped; 45 prints as 45s.
    const std::vector<Subtitle> library = {{"18c1", "/v/new.mp4", "/v/new.srt", {}, 1'700'000'060, 3725},
                                           {"18c0", "/v/old.mp4", "/v/old.srt", {}, 1'700'000'000, 45}};
    EXPECT_EQ(library_table(library), "ID    FINISHED          LENGTH  SUBTITLES\n"
                                      "18c1  2023-11-14 22:14  1h 2m   /v/new.srt\n"
                                      "18c0  2023-11-14 22:13  45s     /v/old.srt\n");
    // An empty library prints one sentence instead of a header.
    EXPECT_EQ(library_table({}), "No subtitles yet.\n");
    // Booleans print as yes or no, and the header row sets the column widths.
    EXPECT_EQ(folders_table({{"/v", true, false}}), "FOLDER  INCLUDES EXISTING  PRODUCT CODES ONLY\n"
                                                    "/v      yes                no\n");
}

TEST(Preferences, SetsFieldsByNameAndRefusesWhatNoJobCouldUse)
{
    // Judging by the accepted cases below, the first provider can only transcribe and the second
    // can only translate.
    const std::vector<ProviderInfo> catalogue = {
        {"elevenlabs", "ElevenLabs", true, false, "", "", true, false, "scribe", "", "ELEVENLABS_API_KEY"},
        {"deepseek", "DeepSeek", true, false, "", "", false, true, "", "chat", "DEEPSEEK_API_KEY"},
    };
    // A provider is refused for work it cannot do. translate_provider takes "none", but
    // fallback_provider refuses it while taking an empty value. Booleans take "yes" but not
    // "maybe". layout takes readable or classic in any case. Unknown fields are refused.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"transcribe_provider", "elevenlabs", true},
        {"transcribe_provider", "deepseek", false},
        {"translate_provider", "deepseek", true},
        {"translate_provider", "none", true},
        {"translate_provider", "elevenlabs", false},
        {"fallback_provider", "", true},
        {"fallback_provider", "none", false},
        {"language", "en", true},
        {"custom_url", "http://127.0.0.1:1", true},
        {"keep_original", "yes", true},
        {"keep_original", "maybe", false},
        {"colour", "blue", false},
        {"layout", "Classic", true},
        {"layout", "compact", false},
        {"layout", "", false},
        {"layout", "readable", true},
    };
    for (const auto& [field, value, accepted] : cases) {
        // Each case gets a fresh Preferences, so values accepted earlier cannot affect later
        // checks.
        Preferences preferences;
        EXPECT_EQ(set_preference(preferences, field, value, catalogue).has_value(), accepted)
            << field << " = " << value;
    }
    auto preferences = Core::default_preferences();
    ASSERT_TRUE(set_preference(preferences, "target_language", "German", catalogue));
    ASSERT_TRUE(set_preference(preferences, "keep_original", "true", catalogue));
    // The value is stored lower-cased, as the checks below show.
    ASSERT_TRUE(set_preference(preferences, "layout", "CLASSIC", catalogue));
    EXPECT_EQ(preferences.target_language, "German");
    EXPECT_TRUE(preferences.keep_original);
    EXPECT_EQ(preferences.layout, "classic");
    const auto fields = preference_fields(preferences);
    // preference_fields lists 13 name/value pairs in a fixed order; entries 8 to 10 are checked
    // here, and formats defaults to srt.
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[8], (std::pair<std::string_view, std::string>{"keep_original", "true"}));
    EXPECT_EQ(fields[9], (std::pair<std::string_view, std::string>{"layout", "classic"}));
    EXPECT_EQ(fields[10], (std::pair<std::string_view, std::string>{"formats", "srt"}));
    // A refused value yields an error holding the message shown to the user.
    EXPECT_EQ(set_preference(preferences, "layout", "sideways", catalogue).error(),
              "layout must be readable or classic, not \"sideways\"");
    EXPECT_EQ(preferences.layout, "classic") << "a refused value changes nothing";
}

} // namespace
} // namespace orvanta::cli
