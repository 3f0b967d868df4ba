// The language a service says it heard, through the whole pipeline: a
// language other than the one set finishes the job with a notice and is what
// the library keeps; the same language in another form, or one no table
// knows, says nothing; a resumed run still tells it.

#include "e2e/end_to_end.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

using test::EndToEnd;

class HeardLanguage : public EndToEnd
{
  protected:
    // ElevenLabs answers with timed words and the language code it heard.
    test::FakeServer elevenlabs;
    test::ScopedEnv elevenlabs_key{"ELEVENLABS_API_KEY", "eleven-key"};
    test::ScopedEnv elevenlabs_url{"ORVANTA_ELEVENLABS_BASE_URL", elevenlabs.url("/v1").c_str()};

    void elevenlabs_hears(const std::string& code)
    {
        const nlohmann::json reply{{"words", {{{"text", "hello"}, {"start", 0.5}, {"end", 1.5}}}},
                                   {"language_code", code}};
        elevenlabs.handle(
            [body = reply.dump()](const test::ReceivedRequest&) { return test::Reply(200, body); });
    }

    // Subtitles the video again and returns the job's notices.
    std::vector<std::string> subtitle_again()
    {
        const auto id = core->add(video.string(), true);
        EXPECT_EQ(outcome(id), std::nullopt);
        return notices_of(id);
    }
};

TEST_F(HeardLanguage, AnotherLanguageIsToldAndKeptInTheLibrary)
{
    const struct
    {
        std::string provider, heard;
        std::vector<std::string> notices;
        std::string kept;
    } cases[] = {
        {"elevenlabs",
         "eng",
         {R"(The video seems to be in English, not Japanese (ElevenLabs heard "eng"); check the language setting)"},
         "en"},
        {"elevenlabs", "jpn", {}, "ja"},
        {"openai",
         "english",
         {R"(The video seems to be in English, not Japanese (OpenAI heard "english"); check the language setting)"},
         "en"},
        {"openai", "ja", {}, "ja"},
        {"openai", "klingon", {}, "ja"},
        {"openai", "", {}, "ja"}, // none named
    };
    test::make_video(video, 2);
    start();
    int uploads = 0;
    for (const auto& c : cases) {
        configure(Settings{.transcribe = c.provider});
        elevenlabs_hears(c.heard);
        stt.report_language(c.heard);
        EXPECT_EQ(subtitle_again(), c.notices) << c.provider << " " << c.heard;
        EXPECT_EQ(core->subtitles().at(0).language, c.kept) << c.provider << " " << c.heard;
        EXPECT_EQ(stt.uploads() + static_cast<int>(elevenlabs.requests().size()), ++uploads)
            << "never a second request";
    }
}

TEST_F(HeardLanguage, AResumedRunStillTellsIt)
{
    test::make_video(video, 2);
    configure("xai");
    stt.report_language("english");
    chat.fail_status = 400;
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_TRUE(outcome(id));
    EXPECT_TRUE(notices_of(id).empty()) << "told once the job finishes";

    chat.fail_status = 0;
    core->retry(id, false);
    ASSERT_EQ(outcome(id), std::nullopt);
    EXPECT_EQ(stt.uploads(), 1) << "the stored transcript was used";
    EXPECT_EQ(notices_of(id),
              std::vector<std::string>{R"(The video seems to be in English, not Japanese )"
                                       R"((OpenAI heard "english"); check the language setting)"});
    EXPECT_EQ(core->subtitles().at(0).language, "en");
}

} // namespace
} // namespace orvanta
