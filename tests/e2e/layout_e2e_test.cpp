// The cue layout setting through the whole pipeline: the readable layout made
// from exactly what each kind of service returned, its notes, its
// translation, and one stored transcript serving either setting.
//
// Expectations come from the layout functions themselves, applied to what
// the fakes served as the pipeline prepares it, so they hold whatever those
// functions decide.

#include "e2e/end_to_end.hpp"

#include "core/layout.hpp"
#include "core/srt.hpp"
#include "core/translate/translator.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::EndToEnd;
using test::read_file;

// An OpenAI-style reply with these cues as its segments.
test::Reply segments_reply(const std::vector<Cue>& cues)
{
    Json segments = Json::array();
    for (const auto& cue : cues)
        segments.push_back(
            {{"start", cue.start_ms / 1000.0}, {"end", cue.end_ms / 1000.0}, {"text", cue.text}});
    return test::Reply(200, Json{{"segments", segments}}.dump());
}

// An ElevenLabs reply with these words (blank ones as spacing) and, when
// given, an SRT rendering.
test::Reply elevenlabs_reply(const std::vector<Word>& words, const std::vector<Cue>& rendering = {})
{
    Json reply = Json::object();
    if (!words.empty()) {
        auto& list = reply["words"] = Json::array();
        for (const auto& word : words) {
            Json item{{"text", word.text},
                      {"start", word.start},
                      {"end", word.end},
                      {"type", word.text.find_first_not_of(' ') == std::string::npos ? "spacing" : "word"}};
            if (word.speaker) item["speaker_id"] = "speaker_" + std::to_string(*word.speaker);
            list.push_back(std::move(item));
        }
    }
    if (!rendering.empty())
        reply["additional_formats"] = {{{"requested_format", "srt"}, {"content", srt::serialize(rendering)}}};
    return test::Reply(200, reply.dump());
}

// Two speakers, spacing between words, and words whose times fall outside
// the video: every one of them must reach the layout, held within it.
const std::vector<Word> two_speakers = {
    {0, "Um", -0.5, 0.1},      {0, " ", 0.1, 0.2},        {0, "did", 0.2, 0.4},  {0, " ", 0.4, 0.45},
    {0, "you", 0.45, 0.7},     {0, " ", 0.7, 0.75},       {0, "see", 0.75, 1.0}, {0, " ", 1.0, 1.05},
    {0, "that?", 1.05, 1.4},   {1, "I", 1.9, 2.0},        {1, " ", 2.0, 2.05},   {1, "did.", 2.05, 2.4},
    {1, " ", 2.4, 2.5},        {1, "Everyone", 2.5, 3.0}, {1, " ", 3.0, 3.05},   {1, "did.", 3.05, 99.0},
    {0, "Late", 250.0, 250.5},
};

// What the service rendered itself: ignored by the readable layout when it
// has the words, used as it is by the classic one.
const std::vector<Cue> rendering = {{200, 2'400, "Did you see that?"}, {2'500, 3'400, "Everyone did."}};

std::vector<Word> within(std::vector<Word> words, double duration_secs)
{
    for (auto& word : words) {
        word.start = std::clamp(word.start, 0.0, duration_secs);
        word.end = std::clamp(word.end, 0.0, duration_secs);
    }
    return words;
}

// Translated by the chat fake, which prefixes each line it is sent with
// "EN: ", then laid out again for the target language.
std::vector<Cue> translated(const std::vector<Cue>& laid_out)
{
    std::vector<Cue> cues;
    for (const auto& cue : laid_out)
        cues.push_back({cue.start_ms, cue.end_ms, "EN: " + layout::one_line(cue.text)});
    return layout::relayout(cues, "English");
}

// The cue texts of every chat request, in the order sent.
std::vector<std::vector<std::string>> texts_sent(const std::vector<test::ReceivedRequest>& requests)
{
    std::vector<std::vector<std::string>> sent;
    for (const auto& request : requests) {
        const auto body = Json::parse(request.body);
        const auto user = Json::parse(body.at("messages").at(1).at("content").get<std::string>());
        auto& texts = sent.emplace_back();
        for (const auto& cue : user.at("cues")) texts.push_back(cue.at("text").get<std::string>());
    }
    return sent;
}

class Layouts : public EndToEnd
{
  protected:
    test::FakeServer elevenlabs;
    test::ScopedEnv elevenlabs_key{"ELEVENLABS_API_KEY", "stt-key"};
    test::ScopedEnv elevenlabs_url{"ORVANTA_ELEVENLABS_BASE_URL", elevenlabs.url("").c_str()};

    // The length the pipeline probed for the video of a finished job.
    double duration_of(const fs::path& file) const
    {
        const auto subtitles = core->subtitles();
        const auto found = std::ranges::find(subtitles, fs::canonical(file).string(), &Subtitle::video_path);
        EXPECT_NE(found, subtitles.end()) << file;
        return found == subtitles.end() ? 0 : found->duration_secs;
    }
};

// One video per kind of service: timed words with speakers (with a
// rendering beside them), phrases that carry no word times, and a rendering
// without words. A line repeated three times is one the layout may remove,
// and its note must then reach the job's notices.
TEST_F(Layouts, ReadableCuesAreLaidOutFromWhatEachKindOfServiceReturned)
{
    const std::vector<Cue> segments = {
        {500, 2'000, "Where were you last night?"},
        {2'500, 3'400, "Stop."},
        {3'500, 4'400, "Stop."},
        {4'500, 5'400, "Stop."},
        {6'000, 9'500, "I was at home the whole evening, reading the letters you never sent me."},
    };
    // A phrase past the end of the video has no audio to belong to.
    auto served = segments;
    served.push_back({500'000, 501'000, "Beyond the end"});
    struct Case
    {
        std::string name;
        std::string provider;
        test::Reply reply;
        std::function<std::vector<Cue>(double duration_secs)> laid_out;
    };
    const Case cases[] = {
        {"words", "elevenlabs", elevenlabs_reply(two_speakers, rendering),
         [](double duration) { return layout::from_words(within(two_speakers, duration), "en"); }},
        {"segments", "openai", segments_reply(served),
         [&](double) { return layout::from_segments(segments, "en"); }},
        {"rendering", "elevenlabs", elevenlabs_reply({}, segments),
         [&](double) { return layout::from_segments(segments, "en"); }},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(Settings{.transcribe = c.provider, .language = "en", .layout = "readable"});
        stt.server.handle([reply = c.reply](const test::ReceivedRequest&) { return reply; });
        elevenlabs.handle([reply = c.reply](const test::ReceivedRequest&) { return reply; });
        const auto clip = dir / "videos" / (c.name + ".mp4");
        test::make_video(clip, 12);
        const auto id = core->add(clip.string(), false);
        ASSERT_EQ(outcome(id), std::nullopt);

        const auto cleaned = layout::remove_repeats(c.laid_out(duration_of(clip)));
        EXPECT_EQ(read_file(fs::path(clip).replace_extension("srt")), srt::serialize(cleaned.cues));
        const auto notes = cleaned.note.empty() ? std::vector<std::string>{} : std::vector{cleaned.note};
        EXPECT_EQ(notices_of(id), notes);
    }
    EXPECT_EQ(stt.server.requests().size(), 1u);
    EXPECT_EQ(elevenlabs.requests().size(), 2u);
}

// With the readable layout the model is sent each cue as one line and its
// answers are laid out again; a failed chunk is asked for again alone, the
// others read back from the checkpoint. The untranslated copy is the
// laid-out original.
TEST_F(Layouts, ReadableTranslationSendsOneLinePerCueAndResumesFromItsCheckpoint)
{
    // More cues than one request takes, each too long for one line.
    std::vector<Cue> segments;
    for (std::uint64_t i = 0; i < 130; ++i)
        segments.push_back({i * 1'000 + 100, i * 1'000 + 900,
                            "Sentence " + std::to_string(i + 1) +
                                " is long enough that a reader needs two lines to take it in."});
    // The services' threads get copies of what they use: locals of the test
    // would go before the services do.
    stt.server.handle([segments](const test::ReceivedRequest&) { return segments_reply(segments); });
    const auto chats = std::make_shared<std::atomic<int>>(0);
    chat.server.handle([chats](const test::ReceivedRequest& request) {
        if (++*chats == 2) return test::Reply(400, R"({"error":{"message":"bad chunk"}})");
        return test::translation_reply(request);
    });
    configure(Settings{.language = "en", .translate = "xai", .keep_original = true, .layout = "readable"});
    test::make_video(video, 131);
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_TRUE(outcome(id));
    core->retry(id, false);
    ASSERT_EQ(outcome(id), std::nullopt);

    const auto laid_out = layout::remove_repeats(layout::from_segments(segments, "en")).cues;
    std::vector<std::string> one_line;
    for (const auto& cue : laid_out) one_line.push_back(layout::one_line(cue.text));
    std::vector<std::string> sent;
    auto requests = texts_sent(chat.server.requests());
    ASSERT_GE(requests.size(), 2u);
    requests.erase(requests.begin() + 1); // the refused chunk, asked for again on the retry
    for (const auto& texts : requests) sent.insert(sent.end(), texts.begin(), texts.end());
    EXPECT_EQ(sent, one_line) << "each cue once, as one line";
    for (const auto& text : sent) EXPECT_EQ(text.find('\n'), std::string::npos) << text;

    std::vector<Cue> flattened = laid_out;
    for (std::size_t i = 0; i < flattened.size(); ++i) flattened[i].text = one_line[i];
    const auto chunks = translate::chunk(flattened).size();
    ASSERT_GE(chunks, 2u);
    EXPECT_EQ(chats->load(), static_cast<int>(chunks) + 1) << "only the refused chunk is asked for twice";
    EXPECT_EQ(stt.server.requests().size(), 1u);

    EXPECT_EQ(read_file(dir / "videos/movie.srt"), srt::serialize(translated(laid_out)));
    EXPECT_EQ(read_file(dir / "videos/movie.en.srt"), srt::serialize(laid_out));
}

// A transcript stored while one layout was set serves the other: switching
// between runs costs no new transcription.
TEST_F(Layouts, ASwitchedLayoutReusesTheStoredTranscript)
{
    elevenlabs.handle([](const test::ReceivedRequest&) { return elevenlabs_reply(two_speakers, rendering); });
    const std::pair<std::string, std::string> switches[] = {{"classic", "readable"}, {"readable", "classic"}};
    start();
    for (const auto& [first, then] : switches) {
        SCOPED_TRACE(first + " then " + then);
        const auto clip = dir / "videos" / (first + ".mp4");
        test::make_video(clip, 5);
        const auto uploads = elevenlabs.requests().size();
        configure(
            Settings{.transcribe = "elevenlabs", .language = "en", .translate = "xai", .layout = first});
        chat.fail_status = 400;
        const auto id = core->add(clip.string(), false);
        ASSERT_TRUE(outcome(id)) << "the translation fails once the transcript is stored";

        configure(Settings{.transcribe = "elevenlabs", .language = "en", .translate = "xai", .layout = then});
        chat.fail_status = 0;
        core->retry(id, false);
        ASSERT_EQ(outcome(id), std::nullopt);
        EXPECT_EQ(elevenlabs.requests().size(), uploads + 1) << "no second transcription";

        const auto written = read_file(fs::path(clip).replace_extension("srt"));
        if (then == "classic") {
            EXPECT_EQ(written, "1\n00:00:00,200 --> 00:00:02,400\nEN: Did you see that?\n\n"
                               "2\n00:00:02,500 --> 00:00:03,500\nEN: Everyone did.\n");
        } else {
            const auto words = within(two_speakers, duration_of(clip));
            const auto laid_out = layout::remove_repeats(layout::from_words(words, "en")).cues;
            EXPECT_EQ(written, srt::serialize(translated(laid_out)));
        }
    }
}

} // namespace
} // namespace orvanta
