/*
 * Tests for the OpenAI-compatible transcriber. Two tests turn a parsed reply straight into cues.
 * The fixture builds a transcriber from a config and a credentials path, runs it on a small fake
 * MP3 against a scripted fake server, and inspects the recorded request. Each transcribe call
 * takes the next scripted reply in order, so the 200 and then the 401 in the custom-server test
 * serve two successive calls.
 */
#include "core/runtime.hpp"
#include "core/transcribe/openai.hpp"
#include "fakes/fake_server.hpp"
#include "support/cue_print.hpp"
#include "support/provider_env.hpp"
#include "support/temp_dir.hpp"
#include "support/upload.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

TEST(OpenAiReply, TurnsSegmentsIntoCuesAsTheyCome)
{
    // Seconds become milliseconds, and a string end such as "4.0" is read as a number. Text is
    // trimmed, so " Hello " becomes "Hello". A missing end becomes start plus two seconds, so 5
    // becomes 5000 to 7000. Blank text, a missing start and a non-object entry are all dropped,
    // and the top-level "text" is not used.
    const auto reply = json::parse(R"({"text": "ignored", "segments": [
        {"start": 2, "end": "4.0", "text": " Hello "},
        {"start": 5, "text": "no end"},
        {"start": 9, "end": 8, "text": "early end"},
        {"start": 10, "end": 11, "text": "  "},
        {"end": 12, "text": "no start"},
        "junk"]})");
    // An end before the start is kept as the server sent it.
    EXPECT_EQ(
        OpenAiCompatible::cues(reply),
        (std::vector<Cue>{{2'000, 4'000, "Hello"}, {5'000, 7'000, "no end"}, {9'000, 8'000, "early end"}}));
}

TEST(OpenAiReply, NoSegmentsGiveNoCues)
{
    // A top-level text alone, segments given as an object rather than an array, and a bare array
    // all yield no cues rather than an error.
    for (const char* body : {R"({"text": "only text"})", R"({"segments": {}})", "[]"})
        EXPECT_EQ(OpenAiCompatible::cues(json::parse(body)), std::vector<Cue>{}) << body;
}

class OpenAiService : public ::testing::Test
{
  protected:
    // A fresh transcriber is built on every call, and a build error comes back before any request
    // is sent.
    Result<Speech> transcribe(const TranscribeConfig& config, const std::string& language)
    {
        const auto transcriber = build(config, Secrets(dir / "credentials.toml", true));
        if (!transcriber) return std::unexpected(transcriber.error());
        return rt.block_on((*transcriber)->transcribe(audio, language));
    }

    test::FakeServer server;
    Runtime rt;
    test::ProviderEnv env;
    test::TempDir dir;
    std::filesystem::path audio = dir / "part-0002.mp3";
    // The explicit length keeps the two embedded NULs and the trailing 0xff, so an upload that
    // treats the audio as text would be caught.
    std::string bytes = std::string("ID3\x04\x00\x00 frames\xff", 14);

    void SetUp() override { test::write_file(audio, bytes); }
};

TEST_F(OpenAiService, CustomServerGetsTheFormWithoutAuthorisation)
{
    TranscribeConfig config;
    config.provider = "custom";
    config.model = "local-whisper";
    // The trailing slash in the base URL must not double up: the request path is checked as
    // /api/audio/transcriptions.
    config.base_url = server.url("/api/");
    server.script({test::Reply(200, R"({"segments": [{"start": 0, "end": 1.5, "text": "Hello"}]})"),
                   test::Reply(401, R"({"error": {"message": "who are you"}})")});

    const auto speech = transcribe(config, "en-US");
    ASSERT_TRUE(speech) << speech.error().display();
    EXPECT_EQ(*speech, (Speech{{{0, 1'500, "Hello"}}, {}}));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/audio/transcriptions");
    // The custom provider has no key, so no authorization value is sent.
    EXPECT_EQ(request.header("authorization"), "");
    // The language tag "en-US" is cut to "en".
    const std::pair<std::string, std::string> fields[] = {
        {"model", "local-whisper"},
        {"language", "en"},
        {"response_format", "verbose_json"},
        {"timestamp_granularities[]", "segment"},
    };
    test::expect_upload(request, fields, "part-0002.mp3", "audio/mpeg", bytes);

    // Errors carry the catalogue's name for the server.
    const auto refused = transcribe(config, "en-US");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Custom (OpenAI-compatible) returned 401: who are you");
}

TEST_F(OpenAiService, OpenAiGetsTheKeyAsBearer)
{
    env.set("ORVANTA_OPENAI_BASE_URL", server.url("/v1").c_str());
    env.set("OPENAI_API_KEY", "sk-open");
    server.script({test::Reply(200, R"({"text": "no segments"})")});
    TranscribeConfig config;
    config.provider = "openai";

    // No model is set, so the default "whisper-1" is sent. A reply without segments gives an empty
    // Speech, not an error.
    EXPECT_EQ(transcribe(config, "ja"), Speech{});
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-open");
    // Form parts are checked by position: the model comes first and the language second.
    ASSERT_GE(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[0].content, "whisper-1");
    EXPECT_EQ(request.parts[1].content, "ja");
}

} // namespace
} // namespace orvanta::transcribe
