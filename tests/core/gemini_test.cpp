/*
 * Tests the Gemini transcriber in two layers. Gemini::cues turns a generateContent reply into cues
 * or an error, without a network. The service test drives transcribe against a FakeServer and
 * checks the exact request it sends. answered builds a reply with a single candidate whose content
 * parts are the given texts.
 */
#include "core/runtime.hpp"
#include "core/transcribe/gemini.hpp"
#include "fakes/fake_server.hpp"
#include "support/cue_print.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

// Each string becomes one {"text": ...} part of the first candidate's content.
json answered(std::vector<std::string> texts)
{
    json parts = json::array();
    for (auto& text : texts) parts.push_back({{"text", std::move(text)}});
    return {{"candidates", {{{"content", {{"parts", parts}}}}}}};
}

TEST(GeminiReply, JoinsTheAnswerPartsAndReadsPhrases)
{
    // The two parts are joined into one JSON array before parsing. A start given as the string
    // "1.5" is accepted. A phrase without a start, one with empty text, and the bare number 3 are
    // dropped, and " word " is trimmed. The end of 1.0 is not after the start of 1.5, so it
    // becomes 3.5 s.
    const auto cues = Gemini::cues(answered({
        R"([{"start": "1.5", "end": 1.0, "text": " word "}, {"end": 4, "text": "no start"},)",
        R"( {"start": 5, "end": 6, "text": ""}, {"start": 7, "end": 8.25, "text": "last"}, 3])",
    }));
    ASSERT_TRUE(cues);
    // An end not after the start is replaced by two seconds after it.
    EXPECT_EQ(*cues, (std::vector<Cue>{{1'500, 3'500, "word"}, {7'000, 8'250, "last"}}));

    // Parts that are not text contribute nothing.
    auto reply = answered({"[]"});
    // An empty phrase array is a success with no cues, even when it comes with parts that are not
    // text.
    reply["candidates"][0]["content"]["parts"].push_back({{"inline_data", {}}});
    reply["candidates"][0]["content"]["parts"].push_back(4);
    EXPECT_EQ(Gemini::cues(reply), std::vector<Cue>{});
}

TEST(GeminiReply, AnswerThatIsNoPhraseArrayIsAnError)
{
    // Plain text, truncated JSON and a single object rather than an array all give the same error.
    for (const char* text : {"not json", "[{\"start\": 1", "{\"start\": 1, \"end\": 2, \"text\": \"a\"}"}) {
        const auto cues = Gemini::cues(answered({text}));
        ASSERT_FALSE(cues) << text;
        EXPECT_EQ(cues.error().display(), "Gemini sent a transcript that isn't valid JSON");
    }
}

TEST(GeminiReply, NoAnswerIsARefusalWithTheServicesReason)
{
    // A string blockReason wins over any finishReason. A non-string blockReason falls through to
    // the candidate's finishReason, which is used when no text came. With neither, including empty
    // texts, parts given as a string, or a reply that is not an object, the reason is "no
    // content".
    const std::pair<json, std::string> cases[] = {
        {{{"promptFeedback", {{"blockReason", "PROHIBITED_CONTENT"}}}}, "PROHIBITED_CONTENT"},
        {{{"promptFeedback", {{"blockReason", "SAFETY"}}}, {"candidates", {{{"finishReason", "STOP"}}}}},
         "SAFETY"},
        {{{"promptFeedback", {{"blockReason", 1}}}, {"candidates", {{{"finishReason", "RECITATION"}}}}},
         "RECITATION"},
        {{{"candidates", {{{"content", {{"parts", json::array()}}}, {"finishReason", "MAX_TOKENS"}}}}},
         "MAX_TOKENS"},
        {answered({"", ""}), "no content"},
        {{{"candidates", json::array()}}, "no content"},
        {{{"candidates", {{{"content", {{"parts", "[]"}}}}}}}, "no content"},
        {json::object(), "no content"},
        {json::array(), "no content"},
    };
    for (const auto& [reply, reason] : cases) {
        const auto cues = Gemini::cues(reply);
        ASSERT_FALSE(cues) << reply.dump();
        EXPECT_EQ(cues.error().display(),
                  "Gemini declined this request (" + reason + "). Try another provider.");
    }
}

TEST(GeminiService, SendsTheAudioInlineWithTheInstructionAndSchema)
{
    test::FakeServer server;
    Runtime rt;
    test::TempDir dir;
    // Eleven bytes including NULs, so the inline data shows that binary content is carried whole.
    test::write_file(dir / "part-0001.mp3", std::string("\xff\xfb\x90\x00"
                                                        "frame\x00\x01",
                                                        11));
    server.script(
        {test::Reply(200, answered({R"([{"start": 0.5, "end": 2, "text": "こんにちは"}])"}).dump())});

    // Takes the key, the model and the base URL; the model name ends up in the request path.
    const Gemini gemini("sk-gem", "gemini-x", server.url("/v1beta"));
    const auto speech = rt.block_on(gemini.transcribe(dir / "part-0001.mp3", "ja"));
    ASSERT_TRUE(speech) << speech.error().display();
    EXPECT_EQ(*speech, (Speech{{{500, 2'000, "こんにちは"}}, {}}));

    // The request's method and path, the key sent in x-goog-api-key, and a JSON content type are
    // checked. The expected body carries the file's bytes in base64 with the audio/mpeg type from
    // the .mp3 extension, and the language code "ja" inside the instruction.
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1beta/models/gemini-x:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "sk-gem");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Compact, with the members of every object in alphabetical order.
    EXPECT_EQ(
        request.body,
        R"({"contents":[{"parts":[{"inline_data":{"data":"//uQAGZyYW1lAAE=","mime_type":"audio/mpeg"}},)"
        R"({"text":"Transcribe the speech in this audio in its original language (ja). Return one entry )"
        R"(per spoken phrase of at most 7 seconds, with start and end in seconds from the beginning of )"
        R"(the audio. Skip music, silence and sound effects. Do not translate or add commentary."}]}],)"
        R"("generationConfig":{"responseMimeType":"application/json","responseSchema":{"items":)"
        R"({"properties":{"end":{"type":"NUMBER"},"start":{"type":"NUMBER"},"text":{"type":"STRING"}},)"
        R"("required":["start","end","text"],"type":"OBJECT"},"type":"ARRAY"},"temperature":0},)"
        R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
        R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
        R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
        R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}]})");
}

} // namespace
} // namespace orvanta::transcribe
