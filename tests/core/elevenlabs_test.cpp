/*
 * Checks how ElevenLabs::speech turns a JSON reply into a Speech. Cues come from the first usable
 * SRT in additional_formats, otherwise from grouping the reply's words, and the parsed words are
 * returned either way. Malformed parts are passed over rather than failing, and an error arises
 * only when text comes without timestamps. A fixture then runs one full transcription against a
 * fake server and checks the multipart upload it sends.
 */
#include "core/runtime.hpp"
#include "core/transcribe/elevenlabs.hpp"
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

// Wraps text as a one-cue SRT running from 1,000 to 2,000 ms.
std::string srt_of(std::string_view text)
{
    return "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(text) + "\n";
}

// Two words half a second apart: one cue for one speaker, two for two.
json words_by(const json& first, const json& second)
{
    // Both words are five characters long, so neither is absorbed as a fragment. Only a change of
    // speaker across the 0.5 s gap can split them.
    return {{"words",
             {{{"text", "Hello"}, {"start", 0.0}, {"end", 1.0}, {"speaker_id", first}},
              {{"text", "there"}, {"start", 1.5}, {"end", 2.5}, {"speaker_id", second}}}}};
}

TEST(ElevenLabsReply, TakesTheFirstSrtRenderingWithUsableContent)
{
    // requested_format is matched without regard to case; when it is not a string, format is used
    // instead. A file_extension with any number of leading dots also matches. requested_format
    // "txt" outranks format "srt", so the "requested wins" element is skipped.
    const std::pair<json, std::string> cases[] = {
        {{{{"requested_format", "SRT"}, {"content", srt_of("upper")}}}, "upper"},
        {{{{"requested_format", 5}, {"format", "Srt"}, {"content", srt_of("format")}}}, "format"},
        {{{{"file_extension", ".srt"},
           {"content", "MQowMDowMDowMSwwMDAgLS0+IDAwOjAwOjAyLDAwMApiYXNlNjQK"},
           {"is_base64_encoded", true}}},
         "base64"},
        {{{{"file_extension", "..SRT"}, {"content", srt_of("dots")}}}, "dots"},
        // A string flag is not the JSON true: the content is taken as it is.
        {{{{"format", "srt"}, {"content", srt_of("plain")}, {"is_base64_encoded", "true"}}}, "plain"},
        // Elements that do not match, or whose content cannot be read, are
        // passed over.
        {{{{"requested_format", "txt"}, {"format", "srt"}, {"content", srt_of("requested wins")}},
          {{"format", "txt"}, {"content", srt_of("text")}},
          {{"format", "srt"}},
          {{"format", "srt"}, {"content", 7}},
          {{"format", "srt"}, {"content", "not base64"}, {"is_base64_encoded", true}},
          {{"format", "srt"}, {"content", "/w=="}, {"is_base64_encoded", true}}, // not UTF-8
          {{"format", "srt"}, {"content", srt_of("second")}},
          {{"format", "srt"}, {"content", srt_of("third")}}},
         "second"},
        // An SRT rendering without cues falls back to the words.
        {{{{"format", "srt"}, {"content", ""}}, {{"format", "srt"}, {"content", srt_of("unseen")}}}, "words"},
        {"not an array", "words"},
    };
    for (const auto& [formats, want] : cases) {
        // Each reply carries one word at 5–6 s, so any fallback to the words shows up as the cue
        // text "words".
        const json reply{{"additional_formats", formats},
                         {"words", {{{"text", "words"}, {"start", 5}, {"end", 6}}}}};
        const auto speech = ElevenLabs::speech(reply);
        ASSERT_TRUE(speech) << formats.dump();
        ASSERT_EQ(speech->cues.size(), 1u) << formats.dump();
        EXPECT_EQ(speech->cues.front().text, want) << formats.dump();
        // The words come along whichever made the cues.
        EXPECT_EQ(speech->words, (std::vector<Word>{{std::nullopt, "words", 5, 6}})) << formats.dump();
    }
    // Without a words array the Speech holds only the SRT cue, with its times parsed to 1,000 and
    // 2,000 ms.
    const auto speech =
        ElevenLabs::speech({{"additional_formats", {{{"format", "srt"}, {"content", srt_of("x")}}}}});
    ASSERT_TRUE(speech);
    EXPECT_EQ(*speech, (Speech{{{1'000, 2'000, "x"}}, {}}));
}

TEST(ElevenLabsReply, ReadsWordTimesAndDropsWordsWithoutStartOrText)
{
    // Start and end may be numeric strings, and their surrounding spaces are trimmed. A word that
    // lacks a start, has an unreadable start or has non-string text is dropped, and so is the
    // non-object "junk".
    const json reply{{"words",
                      {{{"text", "one"}, {"start", " 1.25 "}, {"end", "1.75"}},
                       {{"text", "lost"}, {"end", 3}},
                       {{"text", "lost"}, {"start", "soon"}, {"end", 3}},
                       {{"text", 5}, {"start", 3}, {"end", 4}},
                       {{"text", " "}, {"start", 4}, {"end", 4.5}},
                       {{"text", "two"}, {"start", 5}},
                       "junk"}}};
    const auto speech = ElevenLabs::speech(reply);
    ASSERT_TRUE(speech);
    // A word without an end ends where it starts; as a cue it lasts the
    // grouping's shortest span. Blank words are kept for the layout to drop.
    EXPECT_EQ(speech->words, (std::vector<Word>{{std::nullopt, "one", 1.25, 1.75},
                                                {std::nullopt, " ", 4, 4.5},
                                                {std::nullopt, "two", 5, 5}}));
    // The blank word yields no cue, and "two" at 5–5 s is stretched by the 300 ms minimum to
    // 5,300.
    EXPECT_EQ(speech->cues, (std::vector<Cue>{{1'250, 1'750, "one"}, {5'000, 5'300, "two"}}));
}

TEST(ElevenLabsReply, ReadsSpeakerIds)
{
    // A "speaker_" prefix is stripped, even twice, bare digits are read and a sign is accepted. A
    // suffix that is not a number, an empty suffix, a number and null all give no speaker. Two
    // cues appear only when both speakers are known and differ, so "speaker_-1" splits while an
    // unknown speaker does not.
    const struct
    {
        json second;
        std::optional<std::int64_t> speaker;
        std::size_t cues;
    } cases[] = {
        {"speaker_2", 2, 2},
        {"speaker_1", 1, 1},
        {"2", 2, 2},
        {"speaker_speaker_2", 2, 2},
        {"speaker_+2", 2, 2},
        {"speaker_-1", -1, 2},
        {"speaker_x", std::nullopt, 1},
        {"speaker_", std::nullopt, 1},
        {2, std::nullopt, 1},
        {nullptr, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto speech = ElevenLabs::speech(words_by("speaker_1", c.second));
        ASSERT_TRUE(speech);
        ASSERT_EQ(speech->words.size(), 2u);
        EXPECT_EQ(speech->words[0].speaker, 1);
        EXPECT_EQ(speech->words[1].speaker, c.speaker) << c.second.dump();
        EXPECT_EQ(speech->cues.size(), c.cues) << c.second.dump();
    }
}

TEST(ElevenLabsReply, RemovesCjkSpacesOnBothPaths)
{
    const json from_srt{{"additional_formats", {{{"format", "srt"}, {"content", srt_of("漢 字 and 字")}}}}};
    const json from_words{{"words", {{{"text", "漢 字"}, {"start", 0}, {"end", 1}}}}};
    for (const auto& reply : {from_srt, from_words}) {
        const auto speech = ElevenLabs::speech(reply);
        ASSERT_TRUE(speech);
        ASSERT_EQ(speech->cues.size(), 1u);
        // On the SRT path only the space between 漢 and 字 goes, and the spaces around "and" stay.
        EXPECT_EQ(speech->cues.front().text, reply == from_srt ? "漢字 and 字" : "漢字");
    }
}

TEST(ElevenLabsReply, NoCuesIsSilenceUnlessTextCameWithoutTimes)
{
    // An empty object, empty words, blank or non-string text, or a non-object reply all count as
    // silence: success with no cues.
    for (const json& reply : {json::object(), json{{"words", json::array()}, {"text", ""}},
                              json{{"text", " \n"}}, json{{"text", 3}}, json::array()}) {
        const auto speech = ElevenLabs::speech(reply);
        ASSERT_TRUE(speech) << reply.dump();
        EXPECT_TRUE(speech->cues.empty()) << reply.dump();
    }
    // Non-blank text with no usable timed word is an error. In the second reply the only word is
    // blank, so it makes no cue even though "hi" was returned.
    for (const json& reply : {json{{"words", json::array()}, {"text", "hello"}},
                              json{{"words", {{{"text", " "}, {"start", 0}}}}, {"text", "hi"}}}) {
        const auto speech = ElevenLabs::speech(reply);
        ASSERT_FALSE(speech) << reply.dump();
        EXPECT_EQ(speech.error().display(), "ElevenLabs returned text without timestamps");
    }
}

// Gives each test a fake HTTP server, a runtime to block on, environment overrides and a temporary
// folder.
class ElevenLabsService : public ::testing::Test
{
  protected:
    test::FakeServer server;
    Runtime rt;
    test::ProviderEnv env;
    test::TempDir dir;
};

TEST_F(ElevenLabsService, UploadsTheFormAndReadsTheRendering)
{
    // The base URL override sends requests to the fake server, and the API key comes from the
    // environment.
    env.set("ORVANTA_ELEVENLABS_BASE_URL", server.url("/v1/").c_str());
    env.set("ELEVENLABS_API_KEY", "sk-eleven");
    const auto transcriber = build(TranscribeConfig{}, Secrets(dir / "credentials.toml", true));
    ASSERT_TRUE(transcriber) << transcriber.error().display();

    // The length is given explicitly so that the embedded NUL and high bytes are kept and the
    // upload is checked byte for byte.
    const std::string audio("\0\x01\xfe\xffOggS fake", 13);
    test::write_file(dir / "track.opus", audio);
    server.script({test::Reply(
        200, json{{"additional_formats",
                   {{{"requested_format", "srt"}, {"content", "1\n00:00:01,000 --> 00:00:02,500\n漢 字\n"}}}}}
                 .dump())});
    // The language is passed as "ja" and is expected in the form as "jpn".
    const auto speech = rt.block_on((*transcriber)->transcribe(dir / "track.opus", "ja"));
    ASSERT_TRUE(speech) << speech.error().display();
    EXPECT_EQ(*speech, (Speech{{{1'000, 2'500, "漢字"}}, {}}));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/speech-to-text");
    EXPECT_EQ(request.header("xi-api-key"), "sk-eleven");
    // The key travels only in xi-api-key, and no Authorization header is sent.
    EXPECT_EQ(request.header("authorization"), "");
    // The SRT request asks for 48 characters, 7 s and a 0.85 s silence split, the same limits
    // words_to_cues keeps in the cue tests (0.8 s keeps, 0.9 s splits).
    const std::pair<std::string, std::string> fields[] = {
        {"model_id", "scribe_v2"},
        {"language_code", "jpn"},
        {"diarize", "true"},
        {"timestamps_granularity", "word"},
        {"tag_audio_events", "true"},
        {"no_verbatim", "true"},
        {"additional_formats",
         R"([{"format":"srt","include_speakers":false,"include_timestamps":true,"max_characters_per_line":48,)"
         R"("max_segment_chars":48,"max_segment_duration_s":7,"segment_on_silence_longer_than_s":0.85}])"},
    };
    // The .opus file is expected to be sent under its own name with content type audio/ogg.
    test::expect_upload(request, fields, "track.opus", "audio/ogg", audio);
}

} // namespace
} // namespace orvanta::transcribe
